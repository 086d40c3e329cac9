// How large a context one generation allocates, and whether the process could hold it.
#pragma once

#include <cstdint>
#include <optional>

struct gguf_context;

namespace llama_bridge {

// The context to allocate. A size the caller gave is allocated as given; a size taken from the
// model's training context is cut to what the call can reach, the prompt and the output limit,
// since a long training context would otherwise cost gigabytes that a short call never touches.
std::uint32_t context_to_allocate(std::uint32_t requested, std::uint32_t context_size, std::uint32_t prompt_tokens,
                                  std::uint32_t output_limit);

// What one token of context costs at least in the key and value cache, from the widths the model
// declares: the key and value widths of every layer that keeps the whole context, at 16 bits an
// element. It errs low: layers that keep only a sliding window or a recurrent state, layers that
// share another's cache and the extra parts of a compressed cache are left out, and so is every
// layer whose kind the metadata does not settle.
std::uint64_t kv_cache_bytes_per_token(const gguf_context* metadata);

// Whether a cache of this many tokens fits in `memory_limit`, the most memory the process could
// ever be given; when that is not known, everything fits. Allocating more would not fail: the
// kernel ends the process instead.
bool kv_cache_fits(std::uint64_t bytes_per_token, std::uint32_t context_tokens,
                   std::optional<std::uint64_t> memory_limit);

}  // namespace llama_bridge
