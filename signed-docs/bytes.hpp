// Byte strings as the signing code passes them around.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace signed_docs {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, for signing and verifying messages held as strings.
inline ByteView byte_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace signed_docs
