// Making sure that new content fits a file before the first byte of it is written, so that a size
// limit or a full disk fails while the file's old content is whole.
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

// Room for `length` bytes written at `offset` into the regular file `fd` (`info` its status), or
// the reason there is none, before anything is written: "File too large" where the write would end
// beyond this process's file size limit, the reservation's own failure (a full disk, a quota, the
// file system's largest file), and, where the file system cannot reserve, "No space left on
// device" when its free space is short of the growth. The reservation changes neither the file's
// length nor its content: blocks past its end are only held for the write to come.
Written make_room(int fd, const struct stat& info, std::uint64_t offset, std::size_t length);

// Where `fd` writes next: its offset, or, for one that appends, the file's end.
std::uint64_t write_position(int fd, const struct stat& info);

}  // namespace bundra
