#include "bundra/output/output_lock.hpp"

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/file_io.hpp"
#include "bundra/output/open_file_info.hpp"

namespace bundra {
namespace {

// File systems that keep no locks say so in one of these ways.
bool keeps_no_locks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS; }

// The locks of the file that this process's other descriptors hold, handed over by its caller:
// whether one is exclusive, and the open files that hold shared ones, one descriptor for each.
struct CallersLocks {
  bool exclusive = false;
  std::vector<int> shared;
};

CallersLocks callers_locks(int fd, const FileIdentity& file) {
  CallersLocks locks;
  const FileDescriptor process(::open("/proc/self", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!process.is_open()) return locks;
  const pid_t self = ::getpid();
  for (const int own : held_descriptors()) {
    struct stat info {};
    if (own == fd || ::fstat(own, &info) != 0 || FileIdentity::of(info) != file) continue;
    const std::optional<DescriptorInfo> described = descriptor_info(process.get(), own);
    if (!described || !described->flock) continue;
    if (*described->flock == FileLock::Exclusive) locks.exclusive = true;
    // Descriptors of one open file (dup'ed) share its one lock. Where kcmp cannot tell, each counts.
    const bool counted = std::any_of(locks.shared.begin(), locks.shared.end(), [&](int seen) {
      return same_open_file(self, seen, self, own).value_or(false);
    });
    if (*described->flock == FileLock::Shared && !counted) locks.shared.push_back(own);
  }
  return locks;
}

// Waits for the lock; false with errno set when it cannot be had.
bool lock_waiting(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::expected<WriterTurn, WriteFailure> wait_for_turn(int fd, const struct stat& info) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return WriterTurn();
  const int error = errno;
  if (keeps_no_locks(error)) return WriterTurn();
  if (error != EWOULDBLOCK) return write_failure(error);
  const CallersLocks callers = callers_locks(fd, FileIdentity::of(info));
  if (callers.exclusive) return WriterTurn();
  // A lock of `fd` would wait for ever behind the caller's own shared one: that one is made
  // exclusive instead, which waits for the other readers only. Two such locks of the caller's
  // would each wait for the other.
  if (callers.shared.size() > 1) return write_failure(EDEADLK);
  const int holder = callers.shared.empty() ? fd : callers.shared.front();
  if (!lock_waiting(holder, LOCK_EX) && !keeps_no_locks(errno)) return last_write_failure();
  return holder == fd ? WriterTurn() : WriterTurn(holder);
}

}  // namespace

WriterTurn::~WriterTurn() {
  // The kernel lets the exclusive lock go and takes the shared one in one step, with no other
  // writer between; should that ever not hold, the lock is not waited for at the run's end.
  if (upgraded_ >= 0) (void)::flock(upgraded_, LOCK_SH | LOCK_NB);
}

std::expected<WriterTurn, WriteFailure> take_turn(const OutputPlace& place, int fd, const struct stat& info) {
  std::expected<WriterTurn, WriteFailure> turn = wait_for_turn(fd, info);
  if (!turn) return turn;
  struct stat named {};
  if (::fstatat(place.folder.get(), place.name.c_str(), &named, 0) != 0) return output_changed();
  if (FileIdentity::of(named) != FileIdentity::of(info)) return output_changed();
  return turn;
}

}  // namespace bundra
