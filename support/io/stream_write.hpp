// Writing a program's result to a standard stream so that a lost result is noticed: a full disk,
// a closed descriptor or a reader that went away is a failure, not a silent success; a slow reader
// is waited for.
#pragma once

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

namespace support::io {

// Flushes `stream` and writes all of `text` after what it held, waiting for a slow reader where the
// descriptor was set not to block; the failure is the system's error text ("No space left on
// device").
std::expected<void, std::string> write_and_flush(std::FILE* stream, std::string_view text);

}  // namespace support::io
