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

// Replaces the place's file (or makes it, when there is none yet) with `bytes`; a replaced file
// keeps its permission bits. The failure's code tells a folder's refusal (EACCES, EPERM) apart.
Written replace_output(const OutputPlace& place, std::string_view bytes, TemporaryFile temporary);

}  // namespace bundra
