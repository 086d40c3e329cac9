#include "bundra/output/overwrite.hpp"

#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "bundra/file_io.hpp"
#include "bundra/output/descriptor_write.hpp"
#include "bundra/output/output_lock.hpp"
#include "bundra/output/write_room.hpp"

namespace bundra {
namespace {

// Cuts the file to `length`, the end of what was written, unless it ends there already: some file
// systems refuse a truncate that does not shrink (FUSE FAT), and one that changes nothing need not
// be asked. Judged by the length the file ends with.
Written end_at(int fd, std::size_t length) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) == length) return {};
  if (::ftruncate(fd, static_cast<off_t>(length)) == 0) return {};
  const int error = errno;
  if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) == length) return {};
  return write_failure(error);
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
  std::optional<WriterTurn> turn;
  if (regular) {
    auto taken = take_turn(place, file.get(), info);
    if (!taken) return std::unexpected(std::move(taken.error()));
    turn.emplace(*std::move(taken));
    // As the writer before left it.
    if (::fstat(file.get(), &info) != 0) return last_write_failure();
    if (auto room = make_room(file.get(), info, 0, bytes.size()); !room) return room;
  }
  if (auto written = write_whole_file(file.get(), bytes); !written) return written;
  if (regular) {
    if (auto ended = end_at(file.get(), bytes.size()); !ended) return ended;
  }
  if (auto flushed = flush_data(file.get(), info); !flushed) return flushed;
  // Some file systems first admit a failed write when the file is closed; the lock goes with it.
  if (file.release_and_close() != 0) return last_write_failure();
  return {};
}

Written append(const OutputPlace& place, std::string_view bytes) {
  auto file = open_existing(place, O_APPEND);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = write_through(file->get(), bytes); !written) return written;
  if (file->release_and_close() != 0) return last_write_failure();
  return {};
}

}  // namespace bundra
