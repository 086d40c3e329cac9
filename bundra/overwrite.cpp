#include "bundra/overwrite.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "bundra/descriptor_write.hpp"
#include "bundra/file_io.hpp"
#include "bundra/write_room.hpp"

namespace bundra {
namespace {

std::unexpected<WriteFailure> output_changed() {
  return std::unexpected(WriteFailure{0, "the output changed while it was opened"});
}

// File systems that keep no locks say so in one of these ways.
bool keeps_no_locks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS; }

// Waits for the file's exclusive lock. Meanwhile a run that could replace the file may have given
// its name to another; the package would then go into a file that nobody can reach.
Written take_turn(const OutputPlace& place, int fd, const struct stat& info) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (keeps_no_locks(errno)) break;
    return last_write_failure();
  }
  struct stat named {};
  if (::fstatat(place.folder.get(), place.name.c_str(), &named, 0) != 0) return output_changed();
  if (FileIdentity::of(named) != FileIdentity::of(info)) return output_changed();
  return {};
}

}  // namespace

std::expected<FileDescriptor, WriteFailure> open_existing(const OutputPlace& place, int open_flags) {
  FileDescriptor file(::openat(place.folder.get(), place.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | open_flags));
  if (!file.is_open()) return last_write_failure();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return last_write_failure();
  if (FileIdentity::of(info) != FileIdentity::of(*place.existing)) return output_changed();
  return file;
}

Written overwrite(const OutputPlace& place, FileDescriptor file, std::string_view bytes) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return last_write_failure();
  const bool regular = S_ISREG(info.st_mode);
  if (regular) {
    if (auto turn = take_turn(place, file.get(), info); !turn) return turn;
    // As the writer before left it.
    if (::fstat(file.get(), &info) != 0) return last_write_failure();
    if (auto room = make_room(file.get(), info, bytes.size()); !room) return room;
  }
  if (auto written = write_whole_file(file.get(), bytes); !written) return written;
  if (regular && ::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0) return last_write_failure();
  if (auto flushed = flush_data(file.get(), info); !flushed) return flushed;
  // Some file systems first admit a failed write when the file is closed; the lock goes with it.
  if (file.release_and_close() != 0) return last_write_failure();
  return {};
}

Written append(const OutputPlace& place, std::string_view bytes) {
  auto file = open_existing(place, O_APPEND);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = write_all(file->get(), bytes); !written) return written;
  if (auto flushed = flush_data(file->get(), *place.existing); !flushed) return flushed;
  if (file->release_and_close() != 0) return last_write_failure();
  return {};
}

}  // namespace bundra
