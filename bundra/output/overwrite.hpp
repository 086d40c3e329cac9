// Writing into a file that is there already: a device, a pipe, a FIFO or another process's open
// file, written straight, and a regular file that cannot be replaced, written in place.
#pragma once

#include <string_view>

#include "bundra/file_descriptor.hpp"
#include "bundra/output/output_place.hpp"

namespace bundra {

// The file that the place holds now, opened again for writing (`open_flags` add to the write-only
// open) and checked to be that file.
std::expected<FileDescriptor, WriteFailure> open_existing(const OutputPlace& place, int open_flags);

// Writes `bytes` over the whole of `file`, the place's file as open_existing opened it, flushes and
// closes it. A regular file is written in turn (output_lock.hpp), the turn held from before the
// checks until it is flushed, so that concurrent runs never mix their writes; then it is given
// room for the new content (write_room.hpp), so that a size limit or a full disk fails with its
// old bytes all there, and it is cut to the new length only once the new bytes are written, and
// only where it is longer.
Written overwrite(const OutputPlace& place, FileDescriptor file, std::string_view bytes);

// Appends `bytes` to the place's file, opened anew to append: another process's file that it
// appends to, whose content stays before the package. Room is made at its end first.
Written append(const OutputPlace& place, std::string_view bytes);

}  // namespace bundra
