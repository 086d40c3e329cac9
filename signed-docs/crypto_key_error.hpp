// Failures of keys and key identifiers, each with a numeric code and a display text.
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace signed_docs {

enum class CryptoKeyError : std::uint32_t {
  EmptyKeyMaterial = 1,
  InvalidIdentifierFormat = 2,
  WrongIdentifierPrefix = 3,
  EmptyIdentifierPayload = 4,
  InvalidIdentifierCodec = 5,
  InvalidIdentifierEncoding = 6,
  InvalidKeyLength = 7,
  InvalidSignatureLength = 8,
};

constexpr std::uint32_t code(CryptoKeyError error) { return static_cast<std::uint32_t>(error); }

// "empty key material", "invalid key length", ...
std::string_view to_string(CryptoKeyError error);

}  // namespace signed_docs

template <>
struct fmt::formatter<signed_docs::CryptoKeyError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(signed_docs::CryptoKeyError error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(signed_docs::to_string(error), ctx);
  }
};
