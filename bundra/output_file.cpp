#include "bundra/output_file.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/signal_cleanup.hpp"
#include "support/io/system_error.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

// As many as the system's own path lookup follows.
constexpr int MAX_LINK_HOPS = 40;
constexpr decltype(statfs::f_type) PROC_FILE_SYSTEM = 0x9fa0;

// Why a write failed: the system's error number, which tells a folder's refusal apart, and the
// text the caller is given.
struct Failure {
  int code = 0;
  std::string text;
};
using Written = std::expected<void, Failure>;

std::unexpected<Failure> failure(int error) { return std::unexpected(Failure{error, support::io::system_error_text(error)}); }
std::unexpected<Failure> last_failure() { return failure(errno); }

// How the package reaches the file that the output path leads to.
enum class Way {
  Replace,    // a regular file, or none yet, in a folder
  Straight,   // a device, a pipe or a FIFO, opened and written as it is
  Inherited,  // a descriptor this process holds, written through itself
};

struct OutputPlace {
  Way way = Way::Replace;
  FileDescriptor folder{-1};            // Replace and Straight: the folder of the entry
  std::string name;                     // ... and the entry's name in it
  std::optional<struct stat> existing;  // the file there now, if any
  int descriptor = -1;                  // Inherited: the descriptor
};

// The entries of /proc/<pid>/fd and its like lead to open files, not to places in a folder: an
// open file has no folder its replacement could be put in, and whoever holds it expects the
// package in that very file.
bool names_open_files(int folder) {
  struct statfs info {};
  return ::fstatfs(folder, &info) == 0 && info.f_type == PROC_FILE_SYSTEM;
}

std::optional<int> parse_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < 0) return std::nullopt;
  return value;
}

// The descriptor that the path's words name, whether or not it is open.
std::optional<int> named_descriptor(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::vector<std::string> words;
  for (const fs::path& part : path.relative_path()) {
    if (part == "." || part.empty()) continue;
    if (part == "..") return std::nullopt;
    words.push_back(part.native());
  }
  if (words.size() == 2 && words[0] == "dev") {
    if (words[1] == "stdin") return 0;
    if (words[1] == "stdout") return 1;
    if (words[1] == "stderr") return 2;
  }
  if (words.size() == 3 && words[0] == "dev" && words[1] == "fd") return parse_number(words[2]);
  if (words.size() == 4 && words[0] == "proc" && words[2] == "fd") {
    const bool this_process = words[1] == "self" || words[1] == "thread-self" ||
                              parse_number(words[1]) == static_cast<int>(::getpid());
    if (this_process) return parse_number(words[3]);
  }
  return std::nullopt;
}

std::expected<FileDescriptor, Failure> open_folder(const fs::path& folder) {
  FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that may be entered but not listed still takes the file; only its flush is lost.
  if (!opened.is_open() && errno == EACCES) opened = FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!opened.is_open()) return last_failure();
  return opened;
}

std::expected<std::string, Failure> link_target(int folder, const std::string& name) {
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

std::expected<OutputPlace, Failure> find_output_place(fs::path path) {
  for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
    if (const std::optional<int> descriptor = inherited_descriptor(path)) {
      struct stat info {};
      if (::fstat(*descriptor, &info) != 0) return last_failure();
      if (S_ISDIR(info.st_mode)) return failure(EISDIR);
      return OutputPlace{Way::Inherited, FileDescriptor(-1), {}, info, *descriptor};
    }
    std::string name = path.filename();
    if (name.empty()) return failure(EISDIR);
    auto folder = open_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
    if (!folder) return std::unexpected(std::move(folder.error()));
    struct stat info {};
    if (::fstatat(folder->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return OutputPlace{Way::Replace, *std::move(folder), std::move(name), std::nullopt};
      return last_failure();
    }
    if (S_ISLNK(info.st_mode) && names_open_files(folder->get())) {
      if (::fstatat(folder->get(), name.c_str(), &info, 0) != 0) return last_failure();
      if (S_ISDIR(info.st_mode)) return failure(EISDIR);
      return OutputPlace{Way::Straight, *std::move(folder), std::move(name), info};
    }
    if (S_ISLNK(info.st_mode)) {
      auto target = link_target(folder->get(), name);
      if (!target) return std::unexpected(std::move(target.error()));
      const fs::path next(*target);
      path = next.is_absolute() ? next : path.parent_path() / next;
      continue;
    }
    if (S_ISDIR(info.st_mode)) return failure(EISDIR);
    return OutputPlace{S_ISREG(info.st_mode) ? Way::Replace : Way::Straight, *std::move(folder), std::move(name), info};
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

// Writes all of `bytes`, repeating only for what a short write left. A descriptor that someone
// else set not to block is waited on until it takes more.
Written write_all(int fd, std::string_view bytes, bool& direct) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        return last_failure();
      }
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

// One write call for the whole file of our own, repeated only for what a short write left. The
// bytes go past the system's cache when they can: on a virtual machine whose host takes back free
// memory, a gigabyte written through the cache took 5 to 9 seconds, written directly half a second.
Written write_whole_file(int fd, std::string_view bytes) {
  bool direct = can_write_directly(fd, bytes) && set_status_flag(fd, O_DIRECT, true);
  return write_all(fd, bytes, direct);
}

// The data of a regular file on the disk; other files have nothing to flush.
Written flush_data(int fd, const struct stat& info) {
  if (S_ISREG(info.st_mode) && ::fsync(fd) != 0) return last_failure();
  return {};
}

// Through the descriptor itself: its offset and its status flags are its holder's, shared with
// whoever else holds the same open file, so neither is touched, and the file is neither reopened
// nor truncated.
Written write_inherited(const OutputPlace& place, std::string_view bytes) {
  bool direct = false;
  if (auto written = write_all(place.descriptor, bytes, direct); !written) return written;
  return flush_data(place.descriptor, *place.existing);
}

// Writes the file that the place holds now, as it is: opened again, checked to be that file,
// emptied when regular, written and flushed. `open_flags` add to the write-only open.
Written write_existing(const OutputPlace& place, std::string_view bytes, int open_flags) {
  FileDescriptor file(::openat(place.folder.get(), place.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | open_flags));
  if (!file.is_open()) return last_failure();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return last_failure();
  if (FileIdentity::of(info) != FileIdentity::of(*place.existing)) {
    return std::unexpected(Failure{0, "the output changed while it was opened"});
  }
  if (S_ISREG(info.st_mode) && ::ftruncate(file.get(), 0) != 0) return last_failure();
  if (auto written = write_whole_file(file.get(), bytes); !written) return written;
  if (auto flushed = flush_data(file.get(), info); !flushed) return flushed;
  if (file.release_and_close() != 0) return last_failure();
  return {};
}

// A device, a pipe or a FIFO, which waits here for its reader.
Written write_straight(const OutputPlace& place, std::string_view bytes) { return write_existing(place, bytes, 0); }

// Writes the package into the file that will replace the output, its data flushed before it is
// given the output's name.
Written fill(int fd, const OutputPlace& place, std::string_view bytes) {
  if (place.existing && ::fchmod(fd, place.existing->st_mode & 07777) != 0) return last_failure();
  if (auto written = write_whole_file(fd, bytes); !written) return written;
  if (::fsync(fd) != 0) return last_failure();
  return {};
}

// The renamed entry reaches the disk only with its folder.
Written flush_folder(int folder) {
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

Written rename_over_output(const OutputPlace& place, TemporaryName& temporary) {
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

Written close_and_flush_folder(FileDescriptor& file, int folder) {
  if (file.release_and_close() != 0) return last_failure();
  return flush_folder(folder);
}

Written write_unnamed(const OutputPlace& place, FileDescriptor file, std::string_view bytes) {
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

Written write_named(const OutputPlace& place, std::string_view bytes) {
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

Written replace_through_temporary(const OutputPlace& place, std::string_view bytes, TemporaryFile temporary) {
  if (temporary == TemporaryFile::Unnamed) {
    // Readable as the umask allows, like any file the program writes.
    FileDescriptor file(::openat(place.folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.is_open()) return write_unnamed(place, std::move(file), bytes);
    // Refused by a file system without unnamed files, or by a kernel that predates them.
    if (errno != EOPNOTSUPP && errno != EISDIR) return last_failure();
  }
  return write_named(place, bytes);
}

// The existing file itself, truncated and written, for a folder that lets no file be made or
// renamed in it. Not waiting: should a FIFO have taken the regular file's place, the open fails
// rather than hangs, and the check of its identity refuses it.
Written write_in_place(const OutputPlace& place, std::string_view bytes) {
  return write_existing(place, bytes, O_NOFOLLOW | O_NONBLOCK);
}

Written replace(const OutputPlace& place, std::string_view bytes, TemporaryFile temporary) {
  Written replaced = replace_through_temporary(place, bytes, temporary);
  const bool refused_by_folder = !replaced && (replaced.error().code == EACCES || replaced.error().code == EPERM);
  if (!refused_by_folder || !place.existing) return replaced;
  // Where the file cannot be written either, the folder's refusal is the answer.
  if (write_in_place(place, bytes)) return {};
  return replaced;
}

// A regular file's content from its start, when it holds no more than `limit` bytes and can be read.
std::optional<std::string> content_from_start(int fd, std::size_t limit) {
  std::expected<std::string, int> content = read_up_to(fd, limit, 0);
  if (!content || content->size() > limit) return std::nullopt;
  return std::move(*content);
}

}  // namespace

std::optional<int> inherited_descriptor(const fs::path& path) {
  const std::optional<int> descriptor = named_descriptor(path);
  if (!descriptor || ::fcntl(*descriptor, F_GETFD) < 0) return std::nullopt;
  return descriptor;
}

std::expected<void, std::string> write_output_file(const fs::path& path, std::string_view bytes,
                                                   TemporaryFile temporary) {
  std::expected<OutputPlace, Failure> place = find_output_place(path);
  if (!place) return std::unexpected(std::move(place.error().text));
  Written written;
  switch (place->way) {
    case Way::Inherited: written = write_inherited(*place, bytes); break;
    case Way::Straight: written = write_straight(*place, bytes); break;
    case Way::Replace: written = replace(*place, bytes, temporary); break;
  }
  if (!written) return std::unexpected(std::move(written.error().text));
  return {};
}

std::optional<ExistingOutput> existing_output(const fs::path& path, std::size_t content_limit) {
  std::expected<OutputPlace, Failure> place = find_output_place(path);
  if (!place || !place->existing || !S_ISREG(place->existing->st_mode)) return std::nullopt;
  ExistingOutput output{FileIdentity::of(*place->existing), std::nullopt};
  if (static_cast<std::uint64_t>(place->existing->st_size) > content_limit) return output;
  if (place->way == Way::Inherited) {
    // Read where it may be read, without moving the offset that the package will be written at.
    const int flags = ::fcntl(place->descriptor, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_WRONLY) output.content = content_from_start(place->descriptor, content_limit);
    return output;
  }
  FileDescriptor file(::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (file.is_open() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
      FileIdentity::of(info) == output.identity) {
    output.content = content_from_start(file.get(), content_limit);
  }
  return output;
}

}  // namespace bundra
