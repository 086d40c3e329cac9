#include "bundra/overwrite.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "bundra/descriptor_write.hpp"
#include "bundra/file_io.hpp"

namespace bundra {
namespace {

// Room for `size` bytes from the start of a regular file of `old_size` bytes.
Written reserve(int fd, off_t old_size, std::size_t size) {
  if (size == 0) return {};
  int result = 0;
  while ((result = ::fallocate(fd, 0, 0, static_cast<off_t>(size))) != 0 && errno == EINTR) {
  }
  if (result == 0) return {};
  const int error = errno;
  // The file system cannot reserve: the bytes go over the old ones without. Not posix_fallocate,
  // whose emulation for such file systems reads and writes a byte in every block, slow for a large
  // package, and fails on a descriptor open only for writing.
  if (error == EOPNOTSUPP || error == ENOSYS) return {};
  // A reservation that failed midway may have grown the file; the old content ends where it did.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size != old_size) (void)::ftruncate(fd, old_size);
  return write_failure(error);
}

}  // namespace

std::expected<FileDescriptor, WriteFailure> open_existing(const OutputPlace& place, int open_flags) {
  FileDescriptor file(::openat(place.folder.get(), place.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | open_flags));
  if (!file.is_open()) return last_write_failure();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return last_write_failure();
  if (FileIdentity::of(info) != FileIdentity::of(*place.existing)) {
    return std::unexpected(WriteFailure{0, "the output changed while it was opened"});
  }
  return file;
}

Written overwrite(FileDescriptor file, std::string_view bytes) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return last_write_failure();
  const bool regular = S_ISREG(info.st_mode);
  if (regular) {
    if (auto reserved = reserve(file.get(), info.st_size, bytes.size()); !reserved) return reserved;
  }
  if (auto written = write_whole_file(file.get(), bytes); !written) return written;
  if (regular && ::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0) return last_write_failure();
  if (auto flushed = flush_data(file.get(), info); !flushed) return flushed;
  // Some file systems first admit a failed write when the file is closed.
  if (file.release_and_close() != 0) return last_write_failure();
  return {};
}

}  // namespace bundra
