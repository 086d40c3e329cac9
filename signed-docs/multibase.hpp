// The multibase text form of keys, signatures and digests: "u" followed by the unpadded
// base64url encoding of the bytes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "signed-docs/bytes.hpp"

namespace signed_docs {

// Why a text is not multibase is never told apart: a wrong prefix and bad base64url alike.
struct InvalidMultibase {
  bool operator==(const InvalidMultibase&) const = default;
};

std::string multibase_encode(ByteView bytes);

// Accepts only the canonical encoding: the "u" prefix, the URL-safe alphabet, no padding, no
// stray last character and zero leftover bits, so each byte string has exactly one text.
std::expected<Bytes, InvalidMultibase> multibase_decode(std::string_view text);

}  // namespace signed_docs
