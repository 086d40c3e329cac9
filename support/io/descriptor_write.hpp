// Writing bytes through an open descriptor that someone else may have set up: a pipe whose reader
// is slow, a descriptor set not to block, a write cut short by a signal.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

namespace support::io {

// Where a write stopped: how many bytes went through before it failed, and the system's error
// number, so that a caller who can mend the cause may go on with the rest.
struct WriteStop {
  std::size_t written = 0;
  int error = 0;

  bool operator==(const WriteStop&) const = default;
};

// Writes all of `bytes` at the descriptor's offset, repeating for what a short write left. A
// descriptor that someone set not to block is waited on until it takes more, so a slow reader of a
// non-blocking pipe slows the program down instead of failing it.
std::expected<void, WriteStop> write_all(int fd, std::string_view bytes);

}  // namespace support::io
