// Writing bytes through an open descriptor, whoever set it up.
#pragma once

#include <string_view>

#include <sys/stat.h>

#include "bundra/output/write_failure.hpp"

namespace bundra {

// Writes all of `bytes` through `fd` as whoever opened it set it up: at its offset, or at the end
// for one that appends, waiting on one set not to block. A regular file is first given room for
// them where they will end (write_room.hpp), so that it fails as it was, and what was written is
// flushed to the disk.
Written write_through(int fd, std::string_view bytes);

// Writes all of a file of our own, past the system's cache where the file system takes the
// bytes as they lie: on a virtual machine whose host takes back free memory, a gigabyte written
// through the cache took 5 to 9 seconds, written directly half a second.
Written write_whole_file(int fd, std::string_view bytes);

// Flushes the data of a regular file to the disk (`info` is its status); other files have none.
Written flush_data(int fd, const struct stat& info);

}  // namespace bundra
