// Whole-file reads and writes with the operating system's own error texts, and paths shown as
// text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "bundra/page_aligned_bytes.hpp"

namespace bundra {

// Which file a path or descriptor reaches, whatever name it was reached by.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

struct FileContent {
  std::string bytes;
  FileIdentity identity;
};

// The path's bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

// Sees each piece of a file as it is read, while the piece is still in the processor's cache.
using PieceObserver = std::function<void(std::string_view piece)>;

// Appends the whole content of an open file, which must be a regular file: anything else (a pipe,
// a device) could block or never end. On failure `destination` is as it was, and the failure is
// the system's error text, or "not a regular file". Made for std::string and PageAlignedBytes.
template <typename Bytes>
std::expected<FileIdentity, std::string> append_regular_file(int fd, Bytes& destination,
                                                             const PieceObserver& observe_piece = nullptr);

// The whole content of an open regular file; fails as append_regular_file does.
std::expected<FileContent, std::string> read_regular_file(int fd, const PieceObserver& observe_piece = nullptr);

// What reading a file without keeping it tells.
struct FileScan {
  std::uint64_t size = 0;
  FileIdentity identity;
};

// Reads an open regular file to its end through one small buffer, handing each piece to
// `observe_piece` and keeping nothing. Fails as read_regular_file does.
std::expected<FileScan, std::string> scan_regular_file(int fd, const PieceObserver& observe_piece);

// Opens without waiting (a FIFO would block until a writer came) and reads a regular file whole.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// The file that `path` names, its last symbolic link followed or not; none when it cannot be
// inspected (most often because it does not exist).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path, bool follow_last_link);

// Creates the folder and its missing ancestors (0777 before the umask); existing folders are fine.
// The failure is the system's error text of the folder that could not be made.
std::expected<void, std::string> create_folder_chain(const std::filesystem::path& folder);

// Writes `bytes` whole to a new file in the folder of `path` and renames it over `path` once
// the write succeeded, so a failure leaves an existing file as it was and no new file behind. A
// symbolic link at `path` is replaced, never followed; a folder, pipe, socket or device there is
// refused. Bytes that lie as the file system needs them for a direct write (page-aligned memory,
// whole blocks) go past its cache: the file is written once and not read back here, and caching
// it would take as much memory again. The failure is the system's error text, or "not a regular
// file".
std::expected<void, std::string> replace_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace bundra
