#pragma once

#include <string_view>

namespace support::text {

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without the white space at both ends. Invalid UTF-8 is never white space, so it
// stops the trim where it stands.
std::string_view trim_white_space(std::string_view text);

}  // namespace support::text
