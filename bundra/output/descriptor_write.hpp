// Writing bytes through an open descriptor, whoever set it up.
#pragma once

#include <string_view>

#include <sys/stat.h>

#include "bundra/output/write_failure.hpp"

namespace bundra {

// Writes all of `bytes` at the descriptor's offset, repeating only for what a short write left. A
// descriptor that someone else set not to block is waited on until it takes more, so a slow
// reader of a non-blocking pipe slows the run down instead of failing it.
Written write_all(int fd, std::string_view bytes);

// Writes all of a file of our own, past the system's cache where the file system takes the
// bytes as they lie: on a virtual machine whose host takes back free memory, a gigabyte written
// through the cache took 5 to 9 seconds, written directly half a second.
Written write_whole_file(int fd, std::string_view bytes);

// Flushes the data of a regular file to the disk (`info` is its status); other files have none.
Written flush_data(int fd, const struct stat& info);

}  // namespace bundra
