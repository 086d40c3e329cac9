#include "model-llama-cpp/bridge/context_budget.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>

#include "gguf.h"

namespace llama_bridge {
namespace {

// llama.cpp rounds every context up to a multiple of this.
constexpr std::uint64_t context_padding = 256;
// Keys and values are kept as 16-bit floats by default.
constexpr std::uint64_t cache_element_bytes = 2;
// More layers than any model has; a corrupted count is not walked further.
constexpr std::uint64_t most_layers = 65536;

std::uint64_t round_up(std::uint64_t value, std::uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// One element of a scalar or an array of integers or booleans, as an unsigned number.
std::optional<std::uint64_t> element(gguf_type type, const void* data, std::size_t index) {
  auto at = [&]<typename T>(T) -> std::optional<std::uint64_t> {
    const T value = static_cast<const T*>(data)[index];
    if constexpr (std::is_signed_v<T>) {
      if (value < 0) return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
  };
  switch (type) {
    case GGUF_TYPE_UINT8: return at(std::uint8_t{});
    case GGUF_TYPE_INT8: return at(std::int8_t{});
    case GGUF_TYPE_UINT16: return at(std::uint16_t{});
    case GGUF_TYPE_INT16: return at(std::int16_t{});
    case GGUF_TYPE_UINT32: return at(std::uint32_t{});
    case GGUF_TYPE_INT32: return at(std::int32_t{});
    case GGUF_TYPE_UINT64: return at(std::uint64_t{});
    case GGUF_TYPE_INT64: return at(std::int64_t{});
    case GGUF_TYPE_BOOL: return at(std::uint8_t{});
    default: return std::nullopt;
  }
}

// The model's hyper-parameters under "<architecture>.", each a number or a list of one per layer.
class Metadata {
 public:
  explicit Metadata(const gguf_context* gguf) : gguf_(gguf) {
    const std::int64_t architecture = gguf_find_key(gguf, "general.architecture");
    if (architecture >= 0 && gguf_get_kv_type(gguf, architecture) == GGUF_TYPE_STRING) {
      prefix_ = std::string(gguf_get_val_str(gguf, architecture)) + ".";
    }
  }

  bool known() const { return !prefix_.empty(); }

  bool is_list(const char* name) const {
    const std::int64_t key = gguf_find_key(gguf_, (prefix_ + name).c_str());
    return key >= 0 && gguf_get_kv_type(gguf_, key) == GGUF_TYPE_ARRAY;
  }

  // The value, or the layer's own element when the model gives one per layer.
  std::optional<std::uint64_t> get(const char* name, std::uint64_t layer = 0) const {
    const std::int64_t key = gguf_find_key(gguf_, (prefix_ + name).c_str());
    if (key < 0) return std::nullopt;
    const gguf_type type = gguf_get_kv_type(gguf_, key);
    if (type == GGUF_TYPE_STRING) return std::nullopt;
    if (type != GGUF_TYPE_ARRAY) return element(type, gguf_get_val_data(gguf_, key), 0);
    const gguf_type element_type = gguf_get_arr_type(gguf_, key);
    if (element_type == GGUF_TYPE_STRING || element_type == GGUF_TYPE_ARRAY) return std::nullopt;
    if (layer >= gguf_get_arr_n(gguf_, key)) return std::nullopt;
    return element(element_type, gguf_get_arr_data(gguf_, key), layer);
  }

 private:
  const gguf_context* gguf_;
  std::string prefix_;
};

// Whether a layer keeps only the last tokens of the context. Without a per-layer list or period
// the model's code decides, which the metadata cannot tell, so every layer counts as windowed.
bool keeps_a_window(const Metadata& model, std::uint64_t layer) {
  if (model.get("attention.sliding_window").value_or(0) == 0) return false;
  const std::optional<std::uint64_t> pattern = model.get("attention.sliding_window_pattern", layer);
  if (!pattern) return true;
  // A list marks the windowed layers; a number N makes every N-th layer the one that is not.
  if (model.is_list("attention.sliding_window_pattern")) return *pattern != 0;
  return *pattern == 0 || layer % *pattern < *pattern - 1;
}

// Whether a layer keeps a recurrent state instead of keys and values.
bool keeps_a_state(const Metadata& model, std::uint64_t layer) {
  if (const auto recurrent = model.get("attention.recurrent_layers", layer)) return *recurrent != 0;
  const std::uint64_t interval = model.get("full_attention_interval").value_or(0);
  return interval != 0 && (layer + 1) % interval != 0;
}

// Key plus value elements per token of one layer.
std::uint64_t layer_width(const Metadata& model, std::uint64_t layer) {
  // A compressed cache keeps one latent row per token; its rotary part is left out.
  if (const auto latent = model.get("attention.kv_lora_rank"); latent && *latent > 0) return *latent;
  const std::uint64_t heads = model.get("attention.head_count").value_or(0);
  const std::uint64_t default_width = heads == 0 ? 0 : model.get("embedding_length").value_or(0) / heads;
  const std::uint64_t kv_heads =
      model.get("attention.head_count_kv", layer).value_or(model.get("attention.head_count", layer).value_or(0));
  const std::uint64_t key = model.get("attention.key_length").value_or(default_width);
  const std::uint64_t value = model.get("attention.value_length").value_or(default_width);
  return kv_heads * (key + value);
}

}  // namespace

std::uint32_t context_to_allocate(std::uint32_t requested, std::uint32_t context_size, std::uint32_t prompt_tokens,
                                  std::uint32_t output_limit) {
  if (requested != 0) return requested;
  const std::uint64_t reachable = std::uint64_t{prompt_tokens} + output_limit;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(context_size, reachable));
}

std::uint64_t kv_cache_bytes_per_token(const gguf_context* metadata) {
  const Metadata model(metadata);
  if (!model.known()) return 0;
  // Layers past these have no cache of their own: shared with earlier ones, or next-token heads.
  const std::uint64_t blocks = std::min(model.get("block_count").value_or(0), most_layers);
  const std::uint64_t without_cache =
      model.get("attention.shared_kv_layers").value_or(0) + model.get("nextn_predict_layers").value_or(0);
  const std::uint64_t layers = blocks > without_cache ? blocks - without_cache : 0;
  std::uint64_t elements = 0;
  for (std::uint64_t layer = 0; layer < layers; ++layer) {
    if (keeps_a_window(model, layer) || keeps_a_state(model, layer)) continue;
    elements += layer_width(model, layer);
  }
  return elements * cache_element_bytes;
}

bool kv_cache_fits(std::uint64_t bytes_per_token, std::uint32_t context_tokens,
                   std::optional<std::uint64_t> memory_limit) {
  if (!memory_limit || bytes_per_token == 0) return true;
  return round_up(context_tokens, context_padding) <= *memory_limit / bytes_per_token;
}

}  // namespace llama_bridge
