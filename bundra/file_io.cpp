#include "bundra/file_io.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundra/file_descriptor.hpp"
#include "support/io/system_error.hpp"

namespace bundra {
namespace {

constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";
// Small enough to stay in the cache between the read and whoever looks at the piece.
constexpr std::size_t READ_PIECE_SIZE = std::size_t{1} << 17;

std::string last_error() { return support::io::system_error_text(errno); }

// What stands in the way of reading a file of this type whole, if anything.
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

}  // namespace

template <typename Bytes>
std::expected<void, std::string> append_regular_file(int fd, Bytes& destination,
                                                             const PieceObserver& observe_piece) {
  std::expected<struct stat, std::string> regular = regular_file_status(fd);
  if (!regular) return std::unexpected(std::move(regular.error()));
  const struct stat& info = *regular;
  // Read straight into place, with room for one byte more than the file's size: a read that
  // fills it tells that the file grew.
  const std::size_t start = destination.size();
  const auto size = static_cast<std::size_t>(info.st_size);
  std::size_t end = start;
  int error = 0;
  try {
    if (size > destination.max_size() - start - 1) throw std::length_error("file larger than memory");
    const std::size_t limit = start + size + 1;
    destination.resize_and_overwrite(limit, [&](char* data, std::size_t) {
      while (end < limit) {
        const ssize_t count = ::read(fd, data + end, std::min(limit - end, READ_PIECE_SIZE));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
          error = count < 0 ? errno : 0;
          break;
        }
        if (observe_piece) observe_piece({data + end, std::min(static_cast<std::size_t>(count), start + size - end)});
        end += static_cast<std::size_t>(count);
      }
      return end;
    });
  } catch (const std::bad_alloc&) {
    // A file larger than memory is a failure to read it, not a crash.
    error = ENOMEM;
  } catch (const std::length_error&) {
    error = ENOMEM;
  }
  if (error != 0 || end != start + size) {
    destination.resize(start);
    if (error != 0) return std::unexpected(support::io::system_error_text(error));
    return std::unexpected(std::string(CHANGED_WHILE_READ));
  }
  return {};
}

template std::expected<void, std::string> append_regular_file(int, std::string&, const PieceObserver&);
template std::expected<void, std::string> append_regular_file(int, PageAlignedBytes&, const PieceObserver&);

std::expected<std::string, std::string> read_regular_file(int fd, const PieceObserver& observe_piece) {
  std::string content;
  if (auto read = append_regular_file(fd, content, observe_piece); !read) return std::unexpected(std::move(read.error()));
  return content;
}

std::expected<std::uint64_t, std::string> scan_regular_file(int fd, const PieceObserver& observe_piece,
                                                            std::optional<std::uint64_t> at) {
  std::expected<struct stat, std::string> regular = regular_file_status(fd);
  if (!regular) return std::unexpected(std::move(regular.error()));
  const auto end = static_cast<std::uint64_t>(regular->st_size);
  if (at && *at > end) return std::unexpected(std::string(CHANGED_WHILE_READ));
  const std::uint64_t size = end - at.value_or(0);
  std::uint64_t scanned = 0;
  std::array<char, READ_PIECE_SIZE> buffer;
  // Up to one byte past the size, which tells that the file grew.
  while (scanned <= size) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size + 1 - scanned));
    const ssize_t count = at ? ::pread(fd, buffer.data(), wanted, static_cast<off_t>(*at + scanned))
                             : ::read(fd, buffer.data(), wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(last_error());
    if (count == 0) break;
    observe_piece({buffer.data(), static_cast<std::size_t>(count)});
    scanned += static_cast<std::uint64_t>(count);
  }
  if (scanned != size) return std::unexpected(std::string(CHANGED_WHILE_READ));
  return scanned;
}

std::expected<std::string, int> read_up_to(int fd, std::size_t limit) {
  std::string bytes;
  std::array<char, READ_PIECE_SIZE> buffer;
  while (bytes.size() <= limit) {
    const ssize_t count = ::read(fd, buffer.data(), std::min(buffer.size(), limit + 1 - bytes.size()));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(errno);
    if (count == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(count));
  }
  return bytes;
}

namespace {

// Reads an open file to its end, or fails past `limit` bytes; `refusal` says why.
std::expected<std::string, std::string> read_bounded(int fd, std::size_t limit, std::string_view refusal) {
  std::expected<std::string, int> bytes = read_up_to(fd, limit);
  if (!bytes) return std::unexpected(support::io::system_error_text(bytes.error()));
  if (bytes->size() > limit) return std::unexpected(fmt::format("{}{} bytes", refusal, limit));
  return std::move(*bytes);
}

}  // namespace

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path, std::size_t limit) {
  // Opened as cat opens it: a FIFO waits for its writer, who may come a moment later.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!file.is_open()) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(support::io::system_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return read_bounded(file.get(), limit, "not a regular file, and longer than ");
  constexpr std::string_view too_large = "larger than ";
  if (static_cast<std::uint64_t>(info.st_size) > limit) return std::unexpected(fmt::format("{}{} bytes", too_large, limit));
  // A file that grows while it is read stops at the limit too.
  return read_bounded(file.get(), limit, too_large);
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, bool regular_only) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || (regular_only && !S_ISREG(info.st_mode))) return std::nullopt;
  return FileIdentity::of(info);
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

bool set_status_flag(int fd, int flag, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | flag : flags & ~flag) == 0;
}

}  // namespace bundra
