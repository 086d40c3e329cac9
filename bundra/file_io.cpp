#include "bundra/file_io.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundra/file_descriptor.hpp"
#include "support/io/system_error.hpp"
#include "support/text/utf8.hpp"

namespace bundra {
namespace {

constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";
// Small enough to stay in the cache between the read and whoever looks at the piece.
constexpr std::size_t READ_PIECE_SIZE = std::size_t{1} << 17;

std::string last_error() { return support::io::system_error_text(errno); }

// What stands in the way of reading or replacing a file of this type, if anything.
std::optional<std::string> refusal_of_type(mode_t mode) {
  if (S_ISDIR(mode)) return support::io::system_error_text(EISDIR);
  if (!S_ISREG(mode)) return std::string(NOT_A_REGULAR_FILE);
  return std::nullopt;
}

// The status of an open file that may be read: a regular file, since anything else (a pipe, a
// device) could block or never end.
std::expected<struct stat, std::string> regular_file_status(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  if (auto refused = refusal_of_type(info.st_mode)) return std::unexpected(*std::move(refused));
  return info;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

// A new file with a name of its own in `folder`, readable as the umask allows, like any file
// the program writes.
std::expected<std::pair<FileDescriptor, std::filesystem::path>, std::string> create_temporary_file(
    const std::filesystem::path& folder) {
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path path = folder / fmt::format(".bundra-{:08x}{:08x}.tmp", random(), random());
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.is_open()) return std::pair{std::move(file), std::move(path)};
    if (errno != EEXIST || attempt == 16) return std::unexpected(last_error());
  }
}

}  // namespace

std::string display_path(const std::filesystem::path& path) {
  return support::text::decode_utf8_lossy(path.native());
}

std::expected<FileContent, std::string> read_regular_file(int fd, const PieceObserver& observe_piece) {
  std::expected<struct stat, std::string> regular = regular_file_status(fd);
  if (!regular) return std::unexpected(std::move(regular.error()));
  const struct stat& info = *regular;
  FileContent content{{}, {info.st_dev, info.st_ino}};
  // Read straight into the content, one byte more than the file's size so that the read that
  // meets the end needs no room of its own; only a file that grew meanwhile makes it grow.
  std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
  std::size_t length = 0;
  int error = 0;
  try {
    for (bool at_end = false; !at_end; capacity *= 2) {
      content.bytes.resize_and_overwrite(capacity, [&](char* data, std::size_t) {
        while (length < capacity) {
          const ssize_t count = ::read(fd, data + length, std::min(capacity - length, READ_PIECE_SIZE));
          if (count < 0 && errno == EINTR) continue;
          if (count <= 0) {
            error = count < 0 ? errno : 0;
            at_end = true;
            break;
          }
          if (observe_piece) observe_piece({data + length, static_cast<std::size_t>(count)});
          length += static_cast<std::size_t>(count);
        }
        return length;
      });
    }
  } catch (const std::bad_alloc&) {
    // A file larger than memory is a failure to read it, not a crash.
    return std::unexpected(support::io::system_error_text(ENOMEM));
  } catch (const std::length_error&) {
    return std::unexpected(support::io::system_error_text(ENOMEM));
  }
  if (error != 0) return std::unexpected(support::io::system_error_text(error));
  return content;
}

std::expected<FileScan, std::string> scan_regular_file(int fd, const PieceObserver& observe_piece) {
  std::expected<struct stat, std::string> regular = regular_file_status(fd);
  if (!regular) return std::unexpected(std::move(regular.error()));
  FileScan scan{0, {regular->st_dev, regular->st_ino}};
  std::array<char, READ_PIECE_SIZE> buffer;
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(last_error());
    if (count == 0) return scan;
    observe_piece({buffer.data(), static_cast<std::size_t>(count)});
    scan.size += static_cast<std::uint64_t>(count);
  }
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.is_open()) return std::unexpected(last_error());
  auto content = read_regular_file(file.get());
  if (!content) return std::unexpected(std::move(content.error()));
  return std::move(content->bytes);
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, bool follow_last_link) {
  struct stat info {};
  if ((follow_last_link ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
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
  return std::unexpected(support::io::system_error_text(error));
}

std::expected<void, std::string> replace_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
    if (auto refused = refusal_of_type(info.st_mode)) return std::unexpected(*std::move(refused));
  }
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  auto temporary = create_temporary_file(folder);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  auto& [file, temporary_path] = *temporary;
  std::expected<void, std::string> done = write_all(file.get(), bytes);
  if (done && file.release_and_close() != 0) done = std::unexpected(last_error());
  if (done && ::rename(temporary_path.c_str(), path.c_str()) != 0) done = std::unexpected(last_error());
  if (!done) ::unlink(temporary_path.c_str());
  return done;
}

}  // namespace bundra
