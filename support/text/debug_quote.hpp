#pragma once

#include <string>
#include <string_view>

namespace support::text {

// The text between double quotes as a diagnostic dump shows it: quote and backslash escaped,
// \t \r \n \0 for those controls, and \u{hex} for every other character that does not print
// on its own (controls, format characters, separators other than the space, combining marks,
// unassigned code points). Invalid UTF-8 shows as U+FFFD.
std::string quote_for_dump(std::string_view text);

// Text from outside (a server's reply) as a message shows it: each control character but the tab
// (C0, DEL, C1) escaped as the dump escapes it, so that it can neither act on a terminal nor
// start a line of its own; everything else unchanged. Invalid UTF-8 shows as U+FFFD.
std::string escape_controls(std::string_view text);

}  // namespace support::text
