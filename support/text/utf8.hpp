#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support::text {

inline constexpr char32_t replacement_character = U'\uFFFD';

// One step of UTF-8 decoding. An invalid sequence is reported as its maximal subpart: the
// longest prefix that could still begin a well-formed sequence (at least one byte), so that a
// lossy decoder emits one U+FFFD per such subpart, as the Unicode standard recommends.
struct Utf8Step {
  char32_t code_point;  // replacement_character when !valid
  std::size_t length;   // bytes consumed, >= 1 whenever the input is not exhausted
  bool valid;
};

// Decodes the sequence that starts at `offset`; `offset` must be below `bytes.size()`.
Utf8Step decode_utf8_step(std::string_view bytes, std::size_t offset);

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

}  // namespace support::text
