#include "bundra/file_io.hpp"

#include <cerrno>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/text/utf8.hpp"

namespace bundra {
namespace {

// Closes the descriptor however the function ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }

  // Reports a failed close, which is where some file systems first admit a failed write.
  int release_and_close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

std::string last_error() { return system_error_text(errno); }

}  // namespace

std::string system_error_text(int error_number) { return std::generic_category().message(error_number); }

std::string display_path(const std::filesystem::path& path) {
  return support::text::decode_utf8_lossy(path.native());
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(last_error());
  std::string bytes;
  try {
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
      const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
      if (count == 0) break;
      if (count < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      bytes.append(buffer, static_cast<std::size_t>(count));
    }
  } catch (const std::bad_alloc&) {
    // A file larger than memory is a failure to read it, not a crash.
    return std::unexpected(system_error_text(ENOMEM));
  } catch (const std::length_error&) {
    return std::unexpected(system_error_text(ENOMEM));
  }
  return bytes;
}

std::expected<void, std::string> create_folder_chain(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  if (::mkdir(folder.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
    if (auto parent = create_folder_chain(folder.parent_path()); !parent) return parent;
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    error = errno;
  }
  // Someone else made it, or it was there already: only a folder will do.
  std::error_code ignored;
  if (std::filesystem::is_directory(folder, ignored)) return {};
  return std::unexpected(system_error_text(error));
}

std::expected<void, std::string> write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(last_error());
  while (!bytes.empty()) {
    const ssize_t count = ::write(file.get(), bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  if (file.release_and_close() != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace bundra
