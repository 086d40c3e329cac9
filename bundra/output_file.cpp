#include "bundra/output_file.hpp"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/file_io.hpp"
#include "bundra/signal_cleanup.hpp"
#include "support/io/system_error.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

// As many as the system's own path lookup follows.
constexpr int MAX_LINK_HOPS = 40;
constexpr decltype(statfs::f_type) PROC_FILE_SYSTEM = 0x9fa0;

std::unexpected<std::string> failure(int error) { return std::unexpected(support::io::system_error_text(error)); }
std::unexpected<std::string> last_failure() { return failure(errno); }

// Where the output path leads once its symbolic links are followed.
struct OutputPlace {
  FileDescriptor folder;
  std::string name;                     // the entry in `folder`
  std::optional<struct stat> existing;  // the file there now, if any
  bool straight = false;                // written into as it is, not replaced
};

// The entries of /proc/<pid>/fd and its like lead to open files, not to places in a folder: an
// open file has no folder its replacement could be put in, and whoever holds it expects the
// package in that very file.
bool names_open_files(int folder) {
  struct statfs info {};
  return ::fstatfs(folder, &info) == 0 && info.f_type == PROC_FILE_SYSTEM;
}

std::expected<FileDescriptor, std::string> open_folder(const fs::path& folder) {
  FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that may be entered but not listed still takes the file; only its flush is lost.
  if (!opened.is_open() && errno == EACCES) opened = FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!opened.is_open()) return last_failure();
  return opened;
}

std::expected<std::string, std::string> link_target(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t size = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (size < 0) return last_failure();
    if (static_cast<std::size_t>(size) < target.size()) {
      target.resize(static_cast<std::size_t>(size));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::expected<OutputPlace, std::string> find_output_place(fs::path path) {
  for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
    std::string name = path.filename();
    if (name.empty()) return failure(EISDIR);
    auto folder = open_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
    if (!folder) return std::unexpected(std::move(folder.error()));
    struct stat info {};
    if (::fstatat(folder->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return OutputPlace{*std::move(folder), std::move(name), std::nullopt, false};
      return last_failure();
    }
    if (S_ISLNK(info.st_mode) && names_open_files(folder->get())) {
      if (::fstatat(folder->get(), name.c_str(), &info, 0) != 0) return last_failure();
      if (S_ISDIR(info.st_mode)) return failure(EISDIR);
      return OutputPlace{*std::move(folder), std::move(name), info, true};
    }
    if (S_ISLNK(info.st_mode)) {
      auto target = link_target(folder->get(), name);
      if (!target) return std::unexpected(std::move(target.error()));
      const fs::path next(*target);
      path = next.is_absolute() ? next : path.parent_path() / next;
      continue;
    }
    if (S_ISDIR(info.st_mode)) return failure(EISDIR);
    return OutputPlace{*std::move(folder), std::move(name), info, !S_ISREG(info.st_mode)};
  }
  return failure(ELOOP);
}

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

// One write call for the whole file, repeated only for what a short write left. The bytes go
// past the system's cache when they can: on a virtual machine whose host takes back free memory,
// a gigabyte written through the cache took 5 to 9 seconds, written directly half a second.
std::expected<void, std::string> write_whole_file(int fd, std::string_view bytes) {
  bool direct = can_write_directly(fd, bytes) && set_status_flag(fd, O_DIRECT, true);
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      // A direct write refused as it lies (a tail shortened by a file size limit, say) is
      // written through the cache instead.
      if (errno == EINVAL && direct) {
        direct = false;
        if (set_status_flag(fd, O_DIRECT, false)) continue;
        errno = EINVAL;
      }
      return last_failure();
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

std::expected<void, std::string> write_straight(const OutputPlace& place, std::string_view bytes) {
  // A FIFO with no reader fails here instead of waiting for one.
  FileDescriptor file(::openat(place.folder.get(), place.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.is_open()) return last_failure();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return last_failure();
  if (FileIdentity::of(info) != FileIdentity::of(*place.existing)) return std::unexpected("the output changed while it was opened");
  // A reader that is there but slow is waited for.
  if (!set_status_flag(file.get(), O_NONBLOCK, false)) return last_failure();
  const bool regular = S_ISREG(info.st_mode);
  if (regular && ::ftruncate(file.get(), 0) != 0) return last_failure();
  if (auto written = write_whole_file(file.get(), bytes); !written) return written;
  if (regular && ::fsync(file.get()) != 0) return last_failure();
  if (file.release_and_close() != 0) return last_failure();
  return {};
}

// Writes the package into the file that will replace the output, its data flushed before it is
// given the output's name.
std::expected<void, std::string> fill(int fd, const OutputPlace& place, std::string_view bytes) {
  if (place.existing && ::fchmod(fd, place.existing->st_mode & 07777) != 0) return last_failure();
  if (auto written = write_whole_file(fd, bytes); !written) return written;
  if (::fsync(fd) != 0) return last_failure();
  return {};
}

// The renamed entry reaches the disk only with its folder.
std::expected<void, std::string> flush_folder(int folder) {
  // A folder opened only to be entered cannot be flushed, and some file systems flush none.
  if (::fsync(folder) != 0 && errno != EBADF && errno != EINVAL) return last_failure();
  return {};
}

// A name in the output's folder for the new file until it is renamed over the output, removed
// however the run ends before that: by a failure, or by SIGINT, SIGTERM or SIGHUP.
class TemporaryName {
 public:
  explicit TemporaryName(int folder) : folder_(folder) {}
  ~TemporaryName() { forget(true); }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  // Makes the file with `make_at` under a fresh name; the result is 0 or the failure's errno.
  int make(const std::function<int(const char* name)>& make_at) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      std::string name = fmt::format(".bundra-{:08x}{:08x}.tmp", random(), random());
      const SignalsHeld held;
      const int error = make_at(name.c_str());
      if (error == 0) {
        cover_on_signal(folder_, name);
        name_ = std::move(name);
        return 0;
      }
      if (error != EEXIST || attempt == 16) return error;
    }
  }

  const std::string& name() const { return name_; }

  // The file went on under the output's name: nothing is left to remove.
  void renamed() { forget(false); }

 private:
  void forget(bool remove) {
    if (name_.empty()) return;
    if (remove) ::unlinkat(folder_, name_.c_str(), 0);
    uncover_on_signal();
    name_.clear();
  }

  int folder_;
  std::string name_;
};

std::expected<void, std::string> rename_over_output(const OutputPlace& place, TemporaryName& temporary) {
  if (::renameat(place.folder.get(), temporary.name().c_str(), place.folder.get(), place.name.c_str()) != 0) {
    return last_failure();
  }
  temporary.renamed();
  return {};
}

// Gives the unnamed file `fd` the name `name` in `folder`; 0 or the failure's errno.
int link_unnamed(int fd, int folder, const char* name) {
  const std::string open_file = fmt::format("/proc/self/fd/{}", fd);
  if (::linkat(AT_FDCWD, open_file.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  // Without /proc, a process allowed to may link the descriptor itself.
  if (errno == ENOENT && ::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

std::expected<void, std::string> close_and_flush_folder(FileDescriptor& file, int folder) {
  if (file.release_and_close() != 0) return last_failure();
  return flush_folder(folder);
}

std::expected<void, std::string> write_unnamed(const OutputPlace& place, FileDescriptor file, std::string_view bytes) {
  if (auto filled = fill(file.get(), place, bytes); !filled) return filled;
  const int folder = place.folder.get();
  // A new output takes its name at once. An existing one is replaced by a rename, the one step that
  // replaces a file, and only a named file can be renamed.
  if (!place.existing) {
    const int linked = link_unnamed(file.get(), folder, place.name.c_str());
    if (linked == 0) return close_and_flush_folder(file, folder);
    if (linked != EEXIST) return failure(linked);
  }
  TemporaryName temporary(folder);
  if (const int error = temporary.make([&](const char* name) { return link_unnamed(file.get(), folder, name); })) {
    return failure(error);
  }
  if (auto renamed = rename_over_output(place, temporary); !renamed) return renamed;
  return close_and_flush_folder(file, folder);
}

std::expected<void, std::string> write_named(const OutputPlace& place, std::string_view bytes) {
  const int folder = place.folder.get();
  FileDescriptor file(-1);
  TemporaryName temporary(folder);
  const int made = temporary.make([&](const char* name) {
    file = FileDescriptor(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    return file.is_open() ? 0 : errno;
  });
  if (made != 0) return failure(made);
  if (auto filled = fill(file.get(), place, bytes); !filled) return filled;
  // Some file systems first admit a failed write when the file is closed.
  if (file.release_and_close() != 0) return last_failure();
  if (auto renamed = rename_over_output(place, temporary); !renamed) return renamed;
  return flush_folder(folder);
}

}  // namespace

std::expected<void, std::string> write_output_file(const fs::path& path, std::string_view bytes,
                                                   TemporaryFile temporary) {
  std::expected<OutputPlace, std::string> place = find_output_place(path);
  if (!place) return std::unexpected(std::move(place.error()));
  if (place->straight) return write_straight(*place, bytes);
  if (temporary == TemporaryFile::Unnamed) {
    // Readable as the umask allows, like any file the program writes.
    FileDescriptor file(::openat(place->folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.is_open()) return write_unnamed(*place, std::move(file), bytes);
    // Refused by a file system without unnamed files, or by a kernel that predates them.
    if (errno != EOPNOTSUPP && errno != EISDIR) return last_failure();
  }
  return write_named(*place, bytes);
}

}  // namespace bundra
