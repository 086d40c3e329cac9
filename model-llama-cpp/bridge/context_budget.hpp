// How large a context one generation allocates, and whether the machine can hold it.
#pragma once

#include <cstdint>

struct llama_model;

namespace llama_bridge {

// The context to allocate. A size the caller gave is allocated as given; a size taken from the
// model's training context is cut to what the call can reach, the prompt and the output limit,
// since a long training context would otherwise cost gigabytes that a short call never touches.
std::uint32_t context_to_allocate(std::uint32_t requested, std::uint32_t context_size, std::uint32_t prompt_tokens,
                                  std::uint32_t output_limit);

// Whether the key and value cache of a context of this many tokens fits in the memory that the
// system can still give. Allocating more would not fail: the kernel ends the process instead.
bool kv_cache_fits(const llama_model* model, std::uint32_t context_tokens);

}  // namespace llama_bridge
