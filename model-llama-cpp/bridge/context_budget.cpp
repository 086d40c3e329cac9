#include "model-llama-cpp/bridge/context_budget.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "llama.h"

namespace llama_bridge {
namespace {

// llama.cpp rounds every context up to a multiple of this.
constexpr std::uint64_t context_padding = 256;
// Keys and values are kept as 16-bit floats by default.
constexpr std::uint64_t cache_element_bytes = 2;

std::uint64_t round_up(std::uint64_t value, std::uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// The kernel's estimate of what can be allocated without swapping ("MemAvailable").
std::optional<std::uint64_t> available_system_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  std::uint64_t kibibytes = 0;
  std::string unit;
  while (meminfo >> name >> kibibytes >> unit) {
    if (name == "MemAvailable:") return kibibytes * 1024;
  }
  return std::nullopt;
}

// What the process's control group still allows, when it sets a limit.
std::optional<std::uint64_t> available_group_memory() {
  std::ifstream limit_file("/sys/fs/cgroup/memory.max");
  std::ifstream current_file("/sys/fs/cgroup/memory.current");
  std::uint64_t limit = 0;
  std::uint64_t current = 0;
  if (!(limit_file >> limit) || !(current_file >> current)) return std::nullopt;  // "max" reads as no number
  return limit > current ? limit - current : 0;
}

}  // namespace

std::uint32_t context_to_allocate(std::uint32_t requested, std::uint32_t context_size, std::uint32_t prompt_tokens,
                                  std::uint32_t output_limit) {
  if (requested != 0) return requested;
  const std::uint64_t reachable = std::uint64_t{prompt_tokens} + output_limit;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(context_size, reachable));
}

bool kv_cache_fits(const llama_model* model, std::uint32_t context_tokens) {
  const auto heads = static_cast<std::uint64_t>(std::max(1, llama_model_n_head(model)));
  const auto kv_heads = static_cast<std::uint64_t>(std::max(0, llama_model_n_head_kv(model)));
  const auto embedding = static_cast<std::uint64_t>(std::max(0, llama_model_n_embd(model)));
  const auto layers = static_cast<std::uint64_t>(std::max(0, llama_model_n_layer(model)));
  // One key and one value row per token, layer and key-value head.
  const std::uint64_t row_bytes = 2 * layers * kv_heads * (embedding / heads) * cache_element_bytes;
  const long double needed = static_cast<long double>(round_up(context_tokens, context_padding)) * row_bytes;

  std::optional<std::uint64_t> available = available_system_memory();
  if (const auto group = available_group_memory()) available = std::min(available.value_or(*group), *group);
  return !available || needed <= static_cast<long double>(*available);
}

}  // namespace llama_bridge
