#include "bundra/output/descriptor_write.hpp"

#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

#include "bundra/file_io.hpp"
#include "bundra/output/write_room.hpp"
#include "support/io/descriptor_write.hpp"

namespace bundra {
namespace {

// Whether the file system can take `bytes` for this file as they lie, without copying them into
// its cache first: their address and length must meet its alignment for direct writes.
bool can_write_directly(int fd, std::string_view bytes) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) != 0) return false;
  if ((info.stx_mask & STATX_DIOALIGN) == 0 || info.stx_dio_mem_align == 0 || info.stx_dio_offset_align == 0) {
    return false;
  }
  return reinterpret_cast<std::uintptr_t>(bytes.data()) % info.stx_dio_mem_align == 0 &&
         bytes.size() % info.stx_dio_offset_align == 0;
}

// Writes all of `bytes` (support::io::write_all), going on through the cache where a direct write
// is refused as the bytes lie.
Written write_bytes(int fd, std::string_view bytes, bool direct) {
  for (;;) {
    const std::expected<void, support::io::WriteStop> written = support::io::write_all(fd, bytes);
    if (written) return {};
    bytes.remove_prefix(written.error().written);
    // A direct write refused as it lies (a tail shortened by a file size limit, say) is
    // written through the cache instead.
    if (written.error().error == EINVAL && direct) {
      direct = false;
      if (set_status_flag(fd, O_DIRECT, false)) continue;
    }
    return write_failure(written.error().error);
  }
}

}  // namespace

Written write_through(int fd, std::string_view bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return last_write_failure();
  if (S_ISREG(info.st_mode)) {
    if (auto room = make_room(fd, info, write_position(fd, info), bytes.size()); !room) return room;
  }
  if (auto written = write_bytes(fd, bytes, false); !written) return written;
  return flush_data(fd, info);
}

Written write_whole_file(int fd, std::string_view bytes) {
  const bool direct = can_write_directly(fd, bytes) && set_status_flag(fd, O_DIRECT, true);
  return write_bytes(fd, bytes, direct);
}

Written flush_data(int fd, const struct stat& info) {
  if (S_ISREG(info.st_mode) && ::fsync(fd) != 0) return last_write_failure();
  return {};
}

}  // namespace bundra
