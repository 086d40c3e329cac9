#pragma once

#include <string>
#include <string_view>

namespace support::text {

// A-Z become a-z; every other byte is kept.
std::string to_ascii_lower(std::string_view text);

// Full Unicode lower-casing: the one-to-many mappings (U+0130 becomes "i" and U+0307) and the
// final form of capital sigma at the end of a word. Invalid UTF-8 becomes U+FFFD first.
std::string to_lower(std::string_view text);

}  // namespace support::text
