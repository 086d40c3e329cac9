// The diagnostic lines that a debug switch turns on, and the last line of a process that ggml
// gives up on.
#pragma once

#include <string_view>

namespace support::io {

// Writes `line` on standard error with everything in it escaped that could act on the terminal
// or forge a line of its own (support::text::escape_for_terminal), then one line feed, waiting for
// a slow reader as every message does. Outside text (a path, a server's reply, a model's words)
// can thus be put in a line as it is. A stream that cannot be written loses the line: what the
// line describes goes on.
void write_debug_line(std::string_view line);

}  // namespace support::io
