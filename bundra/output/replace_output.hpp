// Replacing a regular output whole: the package is written to a temporary file in the output's
// folder, flushed, and renamed over the old file, so that a run stopped at any moment leaves the
// old file as it was.
#pragma once

#include <string_view>

#include "bundra/output/output_place.hpp"

namespace bundra {

// What a regular file is written into before it takes the output's name: a file without a name,
// or, where the file system has none, one under a temporary name that is removed on any failure and
// when SIGINT, SIGTERM or SIGHUP ends the run.
enum class TemporaryFile { Unnamed, Named };

// The step of a replace that failed. Three say that the file may still be written in place: the
// folder refused a new file, the new file could not be given the old one's permission bits, or it
// could not be renamed over the old one.
enum class ReplaceStep { MakeFile, KeepMode, Fill, Rename, Finish };

struct ReplaceFailure {
  ReplaceStep step = ReplaceStep::Fill;
  WriteFailure failure;
};

// Replaces the place's file (or makes it, when there is none yet) with `bytes`; a replaced file
// keeps its permission bits.
std::expected<void, ReplaceFailure> replace_output(const OutputPlace& place, std::string_view bytes,
                                                   TemporaryFile temporary);

}  // namespace bundra
