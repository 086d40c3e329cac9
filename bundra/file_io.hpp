// Whole-file reads with the operating system's own error texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

#include "bundra/page_aligned_bytes.hpp"

namespace bundra {

// Which file a path or descriptor reaches, whatever name it was reached by.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  static FileIdentity of(const struct stat& info) { return {info.st_dev, info.st_ino}; }
  bool operator==(const FileIdentity&) const = default;
};

// Sees each piece of a file as it is read, while the piece is still in the processor's cache.
using PieceObserver = std::function<void(std::string_view piece)>;

// Reads an open file to its end, but no more than `limit` bytes and one: more than `limit` tells
// that there is more, from where the descriptor stands. The failure is the system's error number.
std::expected<std::string, int> read_up_to(int fd, std::size_t limit);

inline constexpr std::string_view CHANGED_WHILE_READ = "the file changed size while it was read";

// Appends the content of an open file, which must be a regular file: anything else (a pipe, a
// device) could block or never end. Exactly the size the file had when this began is read: a file
// that grows meanwhile (a log being written, say) would otherwise keep the read going without end,
// and one that shrinks would not match what was measured, so either fails. On failure
// `destination` is as it was, and the failure is the system's error text, "not a regular file" or
// CHANGED_WHILE_READ. Made for std::string and PageAlignedBytes.
template <typename Bytes>
std::expected<void, std::string> append_regular_file(int fd, Bytes& destination,
                                                     const PieceObserver& observe_piece = nullptr);

// The whole content of an open regular file; fails as append_regular_file does.
std::expected<std::string, std::string> read_regular_file(int fd, const PieceObserver& observe_piece = nullptr);

// Reads an open regular file through one small buffer, handing each piece to `observe_piece` and
// keeping nothing; the result is the count of bytes read. From offset `at` by pread when one is
// given, so that the descriptor's own offset stays where its holder left it; else from where the
// descriptor stands. Reads and fails as append_regular_file does, up to the end the file had when
// this began. Every byte read is seen, even the one past that end that tells that the file grew,
// so that a search over the pieces covers all that was read; a failure may come after some pieces.
std::expected<std::uint64_t, std::string> scan_regular_file(int fd, const PieceObserver& observe_piece,
                                                            std::optional<std::uint64_t> at = std::nullopt);

// Reads whatever `path` reaches, no more than `limit` bytes, so that neither /dev/zero nor a huge
// file can fill memory: a regular file whole (one larger than the limit is refused before it is
// read); a pipe, a FIFO or a device to its end. A FIFO is waited for until it has a writer, as cat
// waits. The failure is the system's error text, or why the file was not read whole.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path, std::size_t limit);

// The file that `path` reaches, symbolic links followed; none when it cannot be inspected (most
// often because it does not exist) or, with `regular_only`, when it is no regular file.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path, bool regular_only = false);

// Creates the folder and its missing ancestors (0777 before the umask); existing folders are fine.
// The failure is the system's error text of the folder that could not be made.
std::expected<void, std::string> create_folder_chain(const std::filesystem::path& folder);

// Sets or clears one of an open file's status flags (O_NONBLOCK, O_DIRECT); false when it cannot.
bool set_status_flag(int fd, int flag, bool on);

}  // namespace bundra
