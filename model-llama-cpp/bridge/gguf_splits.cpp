#include "model-llama-cpp/bridge/gguf_splits.hpp"

#include <cstdint>

#include "llama.h"

namespace llama_bridge {
namespace {

// The path of one file of the split, as llama.cpp names it.
std::string split_path(const std::string& prefix, int split, int count) {
  std::string path(prefix.size() + 32, '\0');  // room for "-NNNNN-of-NNNNN.gguf"
  path.resize(static_cast<std::size_t>(llama_split_path(path.data(), path.size(), prefix.c_str(), split, count)));
  return path;
}

}  // namespace

GgufVerdict check_gguf_splits(const std::string& path, const gguf_context* first) {
  const std::int64_t count_key = gguf_find_key(first, "split.count");
  // A count of another type llama.cpp reads after it owns the file's metadata, and refuses.
  if (count_key < 0 || gguf_get_kv_type(first, count_key) != GGUF_TYPE_UINT16) return {};
  const int count = gguf_get_val_u16(first, count_key);
  std::string prefix(path.size() + 1, '\0');
  const int prefix_length = llama_split_prefix(prefix.data(), prefix.size(), path.c_str(), 0, count);
  if (count < 2 || prefix_length <= 0) return {};
  prefix.resize(static_cast<std::size_t>(prefix_length));

  for (int split = 1; split < count; ++split) {
    const GgufHandle later = read_gguf_metadata(split_path(prefix, split, count).c_str());
    if (!later) return {};
    const std::int64_t number = gguf_find_key(later.get(), "split.no");
    if (number < 0 || gguf_get_kv_type(later.get(), number) != GGUF_TYPE_UINT16 ||
        gguf_get_val_u16(later.get(), number) != split) {
      return std::unexpected("file " + std::to_string(split + 1) + " of " + std::to_string(count) +
                             " does not hold its split.no");
    }
  }
  return {};
}

}  // namespace llama_bridge
