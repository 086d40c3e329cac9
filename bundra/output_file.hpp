// Writing a package to the file that its output path reaches, symbolic links followed.
//
// - A descriptor this process holds already (/dev/stdout, /dev/fd/3, /proc/self/fd/3) is written
//   through itself, at its own offset and with its own flags, O_APPEND included: whoever handed it
//   over has placed it where the package belongs, and may write after it.
// - A regular file (or none yet) is replaced whole: written without a name, flushed, named and
//   renamed over the old one. A run stopped at any moment leaves the old file as it was, with one
//   exception: SIGKILL between the naming and the rename (two system calls) leaves the complete new
//   package beside it as ".bundra-XXXXXXXXXXXXXXXX.tmp". Where the file system has no files without
//   a name, the temporary file is named from the start: SIGINT, SIGTERM and SIGHUP remove it, but
//   SIGKILL while it is written leaves it, partly written.
// - Where the folder forbids the replace (EACCES, EPERM: a folder this user cannot write, another
//   user's file in a sticky folder) but the file itself may be written, it is written in place, as
//   cp would: truncated and written; a run stopped meanwhile leaves it partly written.
// - Anything else (a device such as /dev/null, a pipe, a FIFO) is written straight; a FIFO is
//   waited for until it has a reader, as shell redirection waits.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bundra/file_io.hpp"

namespace bundra {

// What a regular file is written into before it takes the output's name: a file without a name,
// or, where the file system has none, one under a temporary name that is removed on any failure and
// when SIGINT, SIGTERM or SIGHUP ends the run.
enum class TemporaryFile { Unnamed, Named };

// Writes `bytes` in one write call, repeated only for what a short write left. A replaced file keeps
// its permission bits. Bytes that lie as the file system needs them for a direct write
// (page-aligned memory, whole blocks) go past its cache when a file of our own is written: it is
// written once and not read back here, and caching it would take as much memory again. The
// failure is the system's error text.
std::expected<void, std::string> write_output_file(const std::filesystem::path& path, std::string_view bytes,
                                                   TemporaryFile temporary = TemporaryFile::Unnamed);

// The descriptor that `path` names when it names one this process holds already: /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N and /proc/PID/fd/N
// with this process's PID. Told from the path's text, so that it holds where /proc is not mounted;
// none when the path names no descriptor or the one it names is not open.
std::optional<int> inherited_descriptor(const std::filesystem::path& path);

// The regular file that writing to `path` would write over, found as write_output_file finds it.
struct ExistingOutput {
  FileIdentity identity;
  // Its content, when it may be read and holds no more than the limit asked for.
  std::optional<std::string> content;
};

// Nothing is opened but a regular file, so that no FIFO gains a reader; none when the path
// reaches no regular file (or no file yet).
std::optional<ExistingOutput> existing_output(const std::filesystem::path& path, std::size_t content_limit);

}  // namespace bundra
