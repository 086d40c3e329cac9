#include "bundra/output/replace_output.hpp"

#include <functional>
#include <random>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundra/output/descriptor_write.hpp"
#include "bundra/signal_cleanup.hpp"

namespace bundra {
namespace {

using Replaced = std::expected<void, ReplaceFailure>;

Replaced failed_at(ReplaceStep step, int error) {
  return std::unexpected(ReplaceFailure{step, write_failure(error).error()});
}

Replaced at_step(ReplaceStep step, Written done) {
  if (done) return {};
  return std::unexpected(ReplaceFailure{step, std::move(done.error())});
}

// The new file takes the old one's permission bits, judged by the bits it ends with. A file system
// that refuses to set them may give every file the same bits (FAT through FUSE), which the new file
// then has already; where it gives others (a view that denies, ignores or filters chmod), the old
// file is to be written in place instead, which keeps its own: a package of mode 640 must not turn
// readable to all.
Replaced keep_mode(int fd, const OutputPlace& place) {
  if (!place.existing) return {};
  const mode_t wanted = place.existing->st_mode & 07777;
  const int error = ::fchmod(fd, wanted) == 0 ? EPERM : errno;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 07777) == wanted) return {};
  return failed_at(ReplaceStep::KeepMode, error);
}

// Writes the package into the file that will replace the output, its data flushed before it is
// given the output's name.
Replaced fill(int fd, std::string_view bytes) {
  if (auto written = write_whole_file(fd, bytes); !written) return at_step(ReplaceStep::Fill, written);
  if (::fsync(fd) != 0) return failed_at(ReplaceStep::Fill, errno);
  return {};
}

// The renamed entry reaches the disk only with its folder.
Written flush_folder(int folder) {
  // A folder opened only to be entered cannot be flushed, and some file systems flush none.
  if (::fsync(folder) != 0 && errno != EBADF && errno != EINVAL) return last_write_failure();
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

Replaced rename_over_output(const OutputPlace& place, TemporaryName& temporary) {
  if (::renameat(place.folder.get(), temporary.name().c_str(), place.folder.get(), place.name.c_str()) != 0) {
    return failed_at(ReplaceStep::Rename, errno);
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

Replaced close_and_flush_folder(FileDescriptor& file, int folder) {
  if (file.release_and_close() != 0) return failed_at(ReplaceStep::Finish, errno);
  return at_step(ReplaceStep::Finish, flush_folder(folder));
}

Replaced write_unnamed(const OutputPlace& place, FileDescriptor file, std::string_view bytes) {
  if (auto kept = keep_mode(file.get(), place); !kept) return kept;
  if (auto filled = fill(file.get(), bytes); !filled) return filled;
  const int folder = place.folder.get();
  // A new output takes its name at once. An existing one is replaced by a rename, the one step that
  // replaces a file, and only a named file can be renamed.
  if (!place.existing) {
    const int linked = link_unnamed(file.get(), folder, place.name.c_str());
    if (linked == 0) return close_and_flush_folder(file, folder);
    if (linked != EEXIST) return failed_at(ReplaceStep::MakeFile, linked);
  }
  TemporaryName temporary(folder);
  if (const int error = temporary.make([&](const char* name) { return link_unnamed(file.get(), folder, name); })) {
    return failed_at(ReplaceStep::MakeFile, error);
  }
  if (auto renamed = rename_over_output(place, temporary); !renamed) return renamed;
  return close_and_flush_folder(file, folder);
}

Replaced write_named(const OutputPlace& place, std::string_view bytes) {
  const int folder = place.folder.get();
  FileDescriptor file(-1);
  TemporaryName temporary(folder);
  const int made = temporary.make([&](const char* name) {
    file = FileDescriptor(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    return file.is_open() ? 0 : errno;
  });
  if (made != 0) return failed_at(ReplaceStep::MakeFile, made);
  if (auto kept = keep_mode(file.get(), place); !kept) return kept;
  if (auto filled = fill(file.get(), bytes); !filled) return filled;
  // Some file systems first admit a failed write when the file is closed.
  if (file.release_and_close() != 0) return failed_at(ReplaceStep::Fill, errno);
  if (auto renamed = rename_over_output(place, temporary); !renamed) return renamed;
  return at_step(ReplaceStep::Finish, flush_folder(folder));
}

}  // namespace

std::expected<void, ReplaceFailure> replace_output(const OutputPlace& place, std::string_view bytes,
                                                   TemporaryFile temporary) {
  if (temporary == TemporaryFile::Unnamed) {
    // Readable as the umask allows, like any file the program writes.
    FileDescriptor file(::openat(place.folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.is_open()) return write_unnamed(place, std::move(file), bytes);
    // Refused by a file system without unnamed files, or by a kernel that predates them.
    if (errno != EOPNOTSUPP && errno != EISDIR) return failed_at(ReplaceStep::MakeFile, errno);
  }
  return write_named(place, bytes);
}

}  // namespace bundra
