#include "bundra/file_io.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <cstdint>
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

bool set_direct_writes(int fd, bool direct) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

// One write call for the whole file, repeated only for what a short write left. The bytes go
// past the system's cache when they can: on a virtual machine whose host takes back free memory,
// a gigabyte written through the cache took 5 to 9 seconds, written directly half a second.
std::expected<void, std::string> write_whole_file(int fd, std::string_view bytes) {
  bool direct = can_write_directly(fd, bytes) && set_direct_writes(fd, true);
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      // A direct write refused as it lies (a tail shortened by a file size limit, say) is
      // written through the cache instead.
      if (errno == EINVAL && direct) {
        direct = false;
        if (set_direct_writes(fd, false)) continue;
        errno = EINVAL;
      }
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
  return FileIdentity{info.st_dev, info.st_ino};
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
  std::expected<void, std::string> done = write_whole_file(file.get(), bytes);
  if (done && file.release_and_close() != 0) done = std::unexpected(last_error());
  if (done && ::rename(temporary_path.c_str(), path.c_str()) != 0) done = std::unexpected(last_error());
  if (!done) ::unlink(temporary_path.c_str());
  return done;
}

}  // namespace bundra
