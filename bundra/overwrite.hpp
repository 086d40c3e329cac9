// Writing over a file that is there already: a device, a pipe, a FIFO or another process's open
// file, written straight, and a regular file in a folder that refuses its replacement, written in
// place.
#pragma once

#include <string_view>

#include "bundra/file_descriptor.hpp"
#include "bundra/output_place.hpp"

namespace bundra {

// The file that the place holds now, opened again for writing (`open_flags` add to the write-only
// open) and checked to be that file.
std::expected<FileDescriptor, WriteFailure> open_existing(const OutputPlace& place, int open_flags);

// Writes `bytes` over the whole of `file`, flushes and closes it. A regular file is first given
// room for the new content from its start, so that a full disk, a quota or a file size limit fails
// while its old bytes are all there; it is cut to the new length only once the new bytes are
// written. Where the file system cannot reserve room, the bytes are written over the old ones all
// the same, and a failure midway leaves the file partly written.
Written overwrite(FileDescriptor file, std::string_view bytes);

}  // namespace bundra
