/*
 * Converts bytes to and from unpadded base64url text behind a one-letter prefix. Encoding turns
 * each three bytes into four 6-bit letters, then writes two or three letters for a one- or
 * two-byte tail. Decoding looks each letter up in a table built at compile time and shifts it into
 * a bit accumulator, emitting a byte whenever eight bits are present.
 */
#include "signed-docs/multibase.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace signed_docs {

namespace {

constexpr char multibase_prefix = 'u';
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t not_in_alphabet = 0xFF;

// Every byte outside the 64-letter alphabet stays 0xFF, so '=', '+', '/', white space and NUL are
// all refused by the decoder.
constexpr std::array<std::uint8_t, 256> decoding_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(not_in_alphabet);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> sextet_of = decoding_table();

}  // namespace

std::string multibase_encode(ByteView bytes) {
  std::string text;
  // Four letters per three bytes rounded up, plus the prefix: 4 bytes reserve 1 + 18/3 = 7
  // characters, the length of "uYWJjZA".
  text.reserve(1 + (bytes.size() * 4 + 2) / 3);
  text.push_back(multibase_prefix);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(alphabet[(group >> 6) & 63]);
    text.push_back(alphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One leftover byte is 8 bits; two letters carry 12, the last four bits zero, as "a" becomes
    // "uYQ".
    const std::uint32_t group = bytes[i] << 16;
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
  } else if (rest == 2) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(alphabet[(group >> 6) & 63]);
  }
  return text;
}

std::expected<Bytes, InvalidMultibase> multibase_decode(std::string_view text) {
  if (text.empty() || text.front() != multibase_prefix) return std::unexpected(InvalidMultibase{});
  const std::string_view encoded = text.substr(1);
  // One character alone carries only six bits: never a whole byte.
  if (encoded.size() % 4 == 1) return std::unexpected(InvalidMultibase{});

  Bytes bytes;
  bytes.reserve(encoded.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (const char c : encoded) {
    const std::uint8_t sextet = sextet_of[static_cast<unsigned char>(c)];
    if (sextet == not_in_alphabet) return std::unexpected(InvalidMultibase{});
    // After "YQ", bits is 24 << 6 | 16 = 1552 with 12 bits counted: the byte 1552 >> 4 = 97 ('a')
    // goes out and the mask leaves 1552 & 15 = 0.
    bits = (bits << 6) | sextet;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  // The bits left over after the last whole byte must be zero, or a second text would decode
  // to the same bytes.
  if (bits != 0) return std::unexpected(InvalidMultibase{});
  return bytes;
}

}  // namespace signed_docs
