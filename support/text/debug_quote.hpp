#pragma once

#include <string>
#include <string_view>

namespace support::text {

// The text between double quotes as a diagnostic dump shows it: quote and backslash escaped,
// \t \r \n \0 for those controls, and \u{hex} for every other character that does not print
// on its own (controls, format characters, separators other than the space, combining marks,
// unassigned code points). Invalid UTF-8 shows as U+FFFD.
std::string quote_for_dump(std::string_view text);

// Appends the escape by which the dump shows `c`: \t \r \n \0 for those controls, else \u{hex}.
void append_dump_escape(std::string& out, char32_t c);

}  // namespace support::text
