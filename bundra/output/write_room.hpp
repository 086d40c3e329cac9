// Making sure that new content fits a file before its old bytes are written over, so that a size
// limit or a full disk fails while the old content is whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/stat.h>

#include "bundra/output/write_failure.hpp"

namespace bundra {

// Whether a file that the file system holds `allocated_bytes` for now can grow to `new_size`
// bytes within `free_blocks` free blocks of `block_size` bytes. Blocks are whole: a byte past a
// block's end takes another, and what is held counts only in whole blocks, holes not at all.
bool fits_in_free_space(std::uint64_t new_size, std::uint64_t allocated_bytes, std::uint64_t free_blocks,
                        std::uint64_t block_size);

// Room for `size` bytes from the start of the regular file `fd` (`info` its status), or the
// reason there is none, before anything is written: "File too large" beyond this process's file
// size limit, the reservation's own failure (a full disk, a quota), and, where the file system
// cannot reserve, "No space left on device" when its free space is short of the growth. A
// reservation that failed midway gives back what it grew.
Written make_room(int fd, const struct stat& info, std::size_t size);

}  // namespace bundra
