// Writing a package to the file that its output path reaches, symbolic links followed. A regular
// file (or none yet) is replaced whole: written without a name, flushed, named and renamed over the
// old one, so that a run stopped at any moment leaves the old file as it was and nothing beside it.
// Anything else (a device such as /dev/null, a pipe, a FIFO, an open file named through /dev/fd) is
// written straight, and a FIFO with no reader fails instead of waiting for one.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bundra {

// What a regular file is written into before it takes the output's name: a file without a name,
// or, where the file system has none, one under a temporary name that is removed on any failure and
// when SIGINT, SIGTERM or SIGHUP ends the run.
enum class TemporaryFile { Unnamed, Named };

// Writes `bytes` in one write call, repeated only for what a short write left. A replaced file keeps
// its permission bits. Bytes that lie as the file system needs them for a direct write
// (page-aligned memory, whole blocks) go past its cache: the file is written once and not read
// back here, and caching it would take as much memory again. The failure is the system's error
// text.
std::expected<void, std::string> write_output_file(const std::filesystem::path& path, std::string_view bytes,
                                                   TemporaryFile temporary = TemporaryFile::Unnamed);

}  // namespace bundra
