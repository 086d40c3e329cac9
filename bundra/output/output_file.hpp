// Writing a package to the file that its output path reaches, symbolic links followed.
//
// - A descriptor this process holds already (/dev/stdout, /dev/fd/3, /proc/self/fd/3, however
//   the path to it is spelled) is written through itself, at its own offset and with its own flags,
//   O_APPEND included: whoever handed it over has placed it where the package belongs, and may
//   write after it. One that names a descriptor this process does not hold fails with EBADF.
// - A regular file (or none yet) is replaced whole: written without a name, flushed, named and
//   renamed over the old one. A run stopped at any moment leaves the old file as it was, with one
//   exception: SIGKILL between the naming and the rename (two system calls) leaves the complete new
//   package beside it as ".bundra-XXXXXXXXXXXXXXXX.tmp". Where the file system has no files without
//   a name, the temporary file is named from the start: SIGINT, SIGTERM and SIGHUP remove it, but
//   SIGKILL while it is written leaves it, partly written.
// - Where the folder forbids the replace (EACCES, EPERM, EROFS: a folder this user cannot write,
//   another user's file in a sticky folder, a read-only mount), or the file cannot be renamed over
//   (EBUSY, EXDEV, ENOSYS: a mount point, a file system without rename), but the file itself may
//   be written, it is written in place, as cp would: in turn with other writers under its flock,
//   and only after everything that can be known to fail beforehand was checked (overwrite.hpp).
//   A run stopped while the bytes are written, or an I/O error meanwhile, leaves it partly written.
// - Another process's open file (/proc/PID/fd/N) that is the very open file of one of this
//   process's descriptors is written through that descriptor; one that appends is appended to;
//   any other is written over as in place.
// - Anything else (a device such as /dev/null, a pipe, a FIFO) is written straight; a FIFO is
//   waited for until it has a reader, as shell redirection waits.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "bundra/output/replace_output.hpp"

namespace bundra {

// Writes `bytes` in one write call, repeated only for what a short write left. Bytes that lie as
// the file system needs them for a direct write (page-aligned memory, whole blocks) go past its
// cache when a file of our own is written: it is written once and not read back here, and caching
// it would take as much memory again. The failure is the system's error text.
std::expected<void, std::string> write_output_file(const std::filesystem::path& path, std::string_view bytes,
                                                   TemporaryFile temporary = TemporaryFile::Unnamed);

}  // namespace bundra
