// A look at the later files of a model split over several GGUF files, before llama.cpp loads them.
#pragma once

#include <string>

#include "gguf.h"
#include "model-llama-cpp/bridge/gguf_check.hpp"

namespace llama_bridge {

// llama.cpp finds the later files by the first one's name and "split.count", and reads each one's
// "split.no" as a 16-bit number before it owns that file's tensor metadata: a number of another
// type makes ggml abort, and a missing or wrong one makes llama.cpp throw and lose that memory.
// Nothing to say about a model in one file, or about what llama.cpp refuses by itself (a first
// file not named as one of several, a later file it cannot read). `first` is the metadata of the
// file at `path`.
GgufVerdict check_gguf_splits(const std::string& path, const gguf_context* first);

}  // namespace llama_bridge
