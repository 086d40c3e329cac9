// A look at a GGUF model's metadata, with ggml's own GGUF reader, for what llama.cpp would meet
// with an assertion, an abort, a read past its buffers or a throw that loses memory instead of a
// refused load. Only the metadata is read, never the tensor data, so the check is cheap even for
// a large model.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "gguf.h"

namespace llama_bridge {

struct GgufDeleter {
  void operator()(gguf_context* gguf) const { gguf_free(gguf); }
};
using GgufHandle = std::unique_ptr<gguf_context, GgufDeleter>;

// The file's metadata without its tensor data; null when it is no readable GGUF file.
GgufHandle read_gguf_metadata(const char* path);

// Nothing when llama.cpp may be given the model; otherwise why not, in a few words.
using GgufVerdict = std::expected<void, std::string>;

GgufVerdict check_gguf_file(const char* path);
GgufVerdict check_gguf_bytes(const void* data, std::size_t size);
GgufVerdict check_gguf_metadata(const gguf_context* gguf);

}  // namespace llama_bridge
