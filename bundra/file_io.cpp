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
#include "support/text/utf8.hpp"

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

std::string display_path(const std::filesystem::path& path) {
  return support::text::decode_utf8_lossy(path.native());
}

template <typename Bytes>
std::expected<FileIdentity, std::string> append_regular_file(int fd, Bytes& destination,
                                                             const PieceObserver& observe_piece) {
  std::expected<struct stat, std::string> regular = regular_file_status(fd);
  if (!regular) return std::unexpected(std::move(regular.error()));
  const struct stat& info = *regular;
  // Read straight into place, one byte more than the file's size so that the read that meets
  // the end needs no room of its own; only a file that grew meanwhile makes the room grow.
  const std::size_t start = destination.size();
  std::size_t room = static_cast<std::size_t>(info.st_size) + 1;
  std::size_t end = start;
  int error = 0;
  try {
    for (bool at_end = false; !at_end; room *= 2) {
      const std::size_t limit = start + room;
      destination.resize_and_overwrite(limit, [&](char* data, std::size_t) {
        while (end < limit) {
          const ssize_t count = ::read(fd, data + end, std::min(limit - end, READ_PIECE_SIZE));
          if (count < 0 && errno == EINTR) continue;
          if (count <= 0) {
            error = count < 0 ? errno : 0;
            at_end = true;
            break;
          }
          if (observe_piece) observe_piece({data + end, static_cast<std::size_t>(count)});
          end += static_cast<std::size_t>(count);
        }
        return end;
      });
    }
  } catch (const std::bad_alloc&) {
    // A file larger than memory is a failure to read it, not a crash.
    error = ENOMEM;
  } catch (const std::length_error&) {
    error = ENOMEM;
  }
  if (error != 0) {
    destination.resize(start);
    return std::unexpected(support::io::system_error_text(error));
  }
  return FileIdentity::of(info);
}

template std::expected<FileIdentity, std::string> append_regular_file(int, std::string&, const PieceObserver&);
template std::expected<FileIdentity, std::string> append_regular_file(int, PageAlignedBytes&, const PieceObserver&);

std::expected<FileContent, std::string> read_regular_file(int fd, const PieceObserver& observe_piece) {
  FileContent content;
  std::expected<FileIdentity, std::string> identity = append_regular_file(fd, content.bytes, observe_piece);
  if (!identity) return std::unexpected(std::move(identity.error()));
  content.identity = *identity;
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

namespace {

// Reads a pipe, a FIFO or a device to its end, or fails past `limit` bytes.
std::expected<std::string, std::string> read_stream(int fd, std::size_t limit) {
  // Opened without waiting; a writer that is there but slow is waited for.
  if (!set_status_flag(fd, O_NONBLOCK, false)) return std::unexpected(last_error());
  std::string bytes;
  std::array<char, READ_PIECE_SIZE> buffer;
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), std::min(buffer.size(), limit + 1 - bytes.size()));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(last_error());
    if (count == 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(count));
    if (bytes.size() > limit) return std::unexpected(fmt::format("not a regular file, and longer than {} bytes", limit));
  }
}

}  // namespace

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path, std::size_t stream_limit) {
  // A FIFO would hold the open until a writer came; without waiting, it reads as empty instead.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.is_open()) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_error());
  if (S_ISDIR(info.st_mode)) return std::unexpected(support::io::system_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return read_stream(file.get(), stream_limit);
  auto content = read_regular_file(file.get());
  if (!content) return std::unexpected(std::move(content.error()));
  return std::move(content->bytes);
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
