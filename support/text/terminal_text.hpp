// Text from outside the program (a server's reply, a file name) as the terminal is shown it.
#pragma once

#include <string>
#include <string_view>

namespace support::text {

// `text` with everything escaped that could act on a terminal, forge a line of its own or
// reorder what follows it: control characters but the tab (C0, DEL, C1), the bidirectional
// embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069) and the line and
// paragraph separators (U+2028, U+2029). Each shows as the dump shows it: \r \n \0, else \u{hex}.
// Invalid UTF-8 shows as U+FFFD; everything else is unchanged. The tab stays, since it only moves
// to the next column stop and is common in ordinary text.
std::string escape_for_terminal(std::string_view text);

// JSON text with the characters above that a JSON writer leaves raw (DEL, C1, the bidirectional
// controls and the separators) written as \uXXXX escapes, so that it reads as the same JSON value
// and shows safely. They can stand only within strings; C0 controls are the writer's to escape, and
// outside strings they are the layout's white space, so they are left as they are, as is anything
// that is not UTF-8.
std::string escape_json_for_terminal(std::string_view json_text);

}  // namespace support::text
