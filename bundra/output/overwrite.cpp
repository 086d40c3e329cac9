#include "bundra/output/overwrite.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "bundra/output/descriptor_write.hpp"
#include "bundra/file_io.hpp"
#include "bundra/output/output_lock.hpp"
#include "bundra/output/write_room.hpp"

namespace bundra {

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
