#include "bundra/output/write_room.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace bundra {
namespace {

// The limit that write() and ftruncate() meet part way; the process ignores SIGXFSZ, so they
// fail with EFBIG instead of ending it.
bool beyond_size_limit(std::size_t size) {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur;
}

// Where nothing can be reserved, the free space is the best that can be known beforehand.
Written check_free_space(int fd, const struct stat& info, std::size_t size) {
  struct statvfs space {};
  if (::fstatvfs(fd, &space) != 0 || space.f_frsize == 0) return {};
  const auto allocated = static_cast<std::uint64_t>(info.st_blocks) * 512;
  if (fits_in_free_space(size, allocated, space.f_bavail, space.f_frsize)) return {};
  return write_failure(ENOSPC);
}

}  // namespace

bool fits_in_free_space(std::uint64_t new_size, std::uint64_t allocated_bytes, std::uint64_t free_blocks,
                        std::uint64_t block_size) {
  const std::uint64_t needed = new_size / block_size + (new_size % block_size != 0);
  const std::uint64_t held = allocated_bytes / block_size;
  return needed <= held || needed - held <= free_blocks;
}

Written make_room(int fd, const struct stat& info, std::size_t size) {
  if (beyond_size_limit(size)) return write_failure(EFBIG);
  if (size == 0) return {};
  // Blocks for every byte of the new length: those past the old end, and any hole within it.
  int result = 0;
  while ((result = ::fallocate(fd, 0, 0, static_cast<off_t>(size))) != 0 && errno == EINTR) {
  }
  if (result == 0) return {};
  const int error = errno;
  // Not posix_fallocate, whose emulation for such file systems reads and writes a byte in every
  // block, slow for a large package, and fails on a descriptor open only for writing.
  if (error == EOPNOTSUPP || error == ENOSYS) return check_free_space(fd, info, size);
  // A reservation that failed midway may have grown the file; the old content ends where it did.
  struct stat now {};
  if (::fstat(fd, &now) == 0 && now.st_size != info.st_size) (void)::ftruncate(fd, info.st_size);
  return write_failure(error);
}

}  // namespace bundra
