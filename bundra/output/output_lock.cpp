#include "bundra/output/output_lock.hpp"

#include <string>

#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include "bundra/file_io.hpp"
#include "bundra/output/held_descriptor.hpp"

namespace bundra {
namespace {

// File systems that keep no locks say so in one of these ways.
bool keeps_no_locks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS; }

// Whether another descriptor of this process holds a flock of the file: its fdinfo lists the
// locks that its open file holds.
bool locked_here(int fd, const FileIdentity& file) {
  for (const int own : held_descriptors()) {
    struct stat info {};
    if (own == fd || ::fstat(own, &info) != 0 || FileIdentity::of(info) != file) continue;
    const auto fdinfo = read_file_bytes(fmt::format("/proc/self/fdinfo/{}", own), 64 << 10);
    if (fdinfo && fdinfo->find(": FLOCK ") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

Written take_turn(const OutputPlace& place, int fd, const struct stat& info) {
  bool wait = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK && !keeps_no_locks(error)) return write_failure(error);
    wait = error == EWOULDBLOCK && !locked_here(fd, FileIdentity::of(info));
  }
  while (wait && ::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (!keeps_no_locks(errno)) return last_write_failure();
    wait = false;
  }
  struct stat named {};
  if (::fstatat(place.folder.get(), place.name.c_str(), &named, 0) != 0) return output_changed();
  if (FileIdentity::of(named) != FileIdentity::of(info)) return output_changed();
  return {};
}

}  // namespace bundra
