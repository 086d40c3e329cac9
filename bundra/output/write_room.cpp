#include "bundra/output/write_room.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace bundra {
namespace {

// The limit that write() meets part way; the process ignores SIGXFSZ, so a write that reaches it
// fails with EFBIG instead of ending it.
bool beyond_size_limit(std::uint64_t end) {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && end > limit.rlim_cur;
}

// Where nothing can be reserved, the free space is the best that can be known beforehand.
Written check_free_space(int fd, const struct stat& info, std::uint64_t end) {
  struct statvfs space {};
  // A file system that gives no size at all (FUSE FAT says 0 blocks, of which 0 free) tells nothing.
  if (::fstatvfs(fd, &space) != 0 || space.f_frsize == 0 || space.f_blocks == 0) return {};
  const auto allocated = static_cast<std::uint64_t>(info.st_blocks) * 512;
  if (fits_in_free_space(end, allocated, space.f_bavail, space.f_frsize)) return {};
  return write_failure(ENOSPC);
}

int reserve(int fd, int mode, std::uint64_t offset, std::size_t length) {
  int result = 0;
  while ((result = ::fallocate(fd, mode, static_cast<off_t>(offset), static_cast<off_t>(length))) != 0 &&
         errno == EINTR) {
  }
  return result == 0 ? 0 : errno;
}

// A reservation that failed midway may still hold blocks past the end (up to `end`), which would
// stay taken on a disk that is full already. A hole punched there frees them where the file system
// punches past the end; where it does not (ext4), a truncate to the length the file has frees them,
// but only in a file that nobody appends to: an append could land between looking and cutting.
void give_back_blocks_past_end(int fd, const struct stat& info, std::uint64_t end) {
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (end <= size) return;
  (void)reserve(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, size, static_cast<std::size_t>(end - size));
  struct stat now {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0 || ::fstat(fd, &now) != 0) return;
  if (now.st_blocks > info.st_blocks && now.st_size == info.st_size) (void)::ftruncate(fd, info.st_size);
}

}  // namespace

bool fits_in_free_space(std::uint64_t new_size, std::uint64_t allocated_bytes, std::uint64_t free_blocks,
                        std::uint64_t block_size) {
  const std::uint64_t needed = new_size / block_size + (new_size % block_size != 0);
  const std::uint64_t held = allocated_bytes / block_size;
  return needed <= held || needed - held <= free_blocks;
}

Written make_room(int fd, const struct stat& info, std::uint64_t offset, std::size_t length) {
  const std::uint64_t end = offset + length;
  if (beyond_size_limit(end)) return write_failure(EFBIG);
  if (length == 0) return {};
  // Blocks for every byte to be written: those past the old end, and any hole before it.
  const int error = reserve(fd, FALLOC_FL_KEEP_SIZE, offset, length);
  if (error == 0) return {};
  // Not posix_fallocate, whose emulation for such file systems reads and writes a byte in every
  // block, slow for a large package, and fails on a descriptor open only for writing.
  if (error == EOPNOTSUPP || error == ENOSYS) {
    // Some file systems reserve only by growing the file; within its length that grows nothing.
    if (end <= static_cast<std::uint64_t>(info.st_size) && reserve(fd, 0, offset, length) == 0) return {};
    return check_free_space(fd, info, end);
  }
  give_back_blocks_past_end(fd, info, end);
  return write_failure(error);
}

std::uint64_t write_position(int fd, const struct stat& info) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND) != 0) return static_cast<std::uint64_t>(info.st_size);
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  return offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
}

}  // namespace bundra
