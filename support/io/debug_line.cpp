/*
 * Escapes a diagnostic line for the terminal, appends one line feed, and writes it to standard
 * error, ignoring a failed write.
 */
#include "support/io/debug_line.hpp"

#include <cstdio>
#include <string>

#include "support/io/stream_write.hpp"
#include "support/text/terminal_text.hpp"

namespace support::io {

void write_debug_line(std::string_view line) {
  std::string shown = support::text::escape_for_terminal(line);
  shown.push_back('\n');
  (void)write_and_flush(stderr, shown);
}

}  // namespace support::io
