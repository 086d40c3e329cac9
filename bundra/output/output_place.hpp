// Where an output path leads, symbolic links followed, and so how the package reaches it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/output/write_failure.hpp"

namespace bundra {

enum class Way {
  Replace,    // a regular file, or none yet, in a folder
  Straight,   // a device, a pipe, a FIFO or another process's open file, opened and written as it is
  Append,     // another process's open file that appends, opened anew and appended to
  Inherited,  // a descriptor this process holds, written through itself
};

struct OutputPlace {
  Way way = Way::Replace;
  FileDescriptor folder{-1};            // all but Inherited: the folder of the entry
  std::string name;                     // ... and the entry's name in it
  std::optional<struct stat> existing;  // the file there now, if any
  int descriptor = -1;                  // Inherited: the descriptor
};

// Follows `path` as the system would, hop by hop, until it reaches a descriptor this process
// holds, a file that is no link, or nothing yet. Another process's descriptor that is the very
// open file of one this process holds is that one. A path that names a descriptor this process
// does not hold fails with EBADF; one that reaches a folder, with EISDIR.
std::expected<OutputPlace, WriteFailure> find_output_place(std::filesystem::path path);

}  // namespace bundra
