// The key and value cache's cost per token, from metadata written with ggml's own GGUF API.
#include "model-llama-cpp/bridge/context_budget.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model-llama-cpp/bridge/gguf_check.hpp"

namespace llama_bridge {
namespace {

using Writer = std::function<void(gguf_context*)>;

// A scalar, which the budget code reads as the same value for every layer it asks about.
void u32(gguf_context* gguf, const std::string& key, std::uint32_t value) { gguf_set_val_u32(gguf, key.c_str(), value); }

// A per-layer list: the budget code reads the layer's own element and treats a layer past the
// list's end as if the key were absent.
void u32_per_layer(gguf_context* gguf, const std::string& key, std::vector<std::uint32_t> values) {
  gguf_set_arr_data(gguf, key.c_str(), GGUF_TYPE_UINT32, values.data(), values.size());
}

// Booleans are stored one byte each and read back as 0 or 1.
void flag_per_layer(gguf_context* gguf, const std::string& key, std::vector<std::uint8_t> values) {
  gguf_set_arr_data(gguf, key.c_str(), GGUF_TYPE_BOOL, values.data(), values.size());
}

// A model of `layers` layers, 4096 wide with 32 heads (128 wide each) and 8 key-value heads.
Writer model(std::uint32_t layers, Writer more = [](gguf_context*) {}) {
  // Captures the layer count and the extra writer by value, so the returned writer stays usable
  // after this call returns.
  return [layers, more](gguf_context* gguf) {
    // The name "arch" makes every later "arch." key visible to the code under test; the last case
    // omits it and expects 0.
    gguf_set_val_str(gguf, "general.architecture", "arch");
    u32(gguf, "arch.block_count", layers);
    u32(gguf, "arch.embedding_length", 4096);
    u32(gguf, "arch.attention.head_count", 32);
    u32(gguf, "arch.attention.head_count_kv", 8);
    more(gguf);
  };
}

// One layer of the model above: 8 heads, 128 wide for keys and 128 for values, 2 bytes each.
constexpr std::uint64_t full_layer = 8 * (128 + 128) * 2;

// Cases without lines of their own: 8 layers with a full_attention_interval of 4 keep the whole
// context only at layers 3 and 7; 2 shared layers of 6 leave 4; per-layer key-value heads {0, 8,
// 0, 4} add 0, 8, 0 and 4 heads' widths.
TEST(KvCacheBytesPerToken, CountsTheLayersThatKeepTheWholeContextAtTheirDeclaredWidths) {
  struct Case {
    std::string name;
    Writer write;
    std::uint64_t expected;
  } cases[] = {
      {"widths from the embedding and the heads", model(4), 4 * full_layer},
      {"head count taken for the key-value heads when these are not given",
       [](gguf_context* gguf) {
         // Without head_count_kv, the head count of 4 is used, and each width is 64 / 4 = 16, so 2
         // layers give 2 * 4 * (16 + 16) * 2 = 512 bytes.
         gguf_set_val_str(gguf, "general.architecture", "arch");
         u32(gguf, "arch.block_count", 2);
         u32(gguf, "arch.embedding_length", 64);
         u32(gguf, "arch.attention.head_count", 4);
       },
       2 * 4 * (16 + 16) * 2},
      {"declared key and value widths",
       model(3, [](gguf_context* gguf) {
         // Declared widths replace the 4096 / 32 = 128 default for keys and values separately.
         u32(gguf, "arch.attention.key_length", 192);
         u32(gguf, "arch.attention.value_length", 64);
       }),
       3 * 8 * (192 + 64) * 2},
      {"key-value heads per layer, none on recurrent layers",
       model(4, [](gguf_context* gguf) { u32_per_layer(gguf, "arch.attention.head_count_kv", {0, 8, 0, 4}); }),
       full_layer + full_layer / 2},
      {"recurrent layers listed", model(4, [](gguf_context* gguf) {
         // Layers marked 1 keep a state and are skipped, leaving only layer 3 at full width.
         flag_per_layer(gguf, "arch.attention.recurrent_layers", {1, 1, 1, 0});
       }),
       full_layer},
      {"full attention every fourth layer",
       model(8, [](gguf_context* gguf) { u32(gguf, "arch.full_attention_interval", 4); }), 2 * full_layer},
      {"sliding-window layers listed", model(4, [](gguf_context* gguf) {
         u32(gguf, "arch.attention.sliding_window", 1024);
         // In a list, a nonzero entry marks a windowed layer, so only layer 2, marked 0, counts.
         flag_per_layer(gguf, "arch.attention.sliding_window_pattern", {1, 1, 0, 1});
       }),
       full_layer},
      {"every sixth layer keeps the whole context", model(12, [](gguf_context* gguf) {
         u32(gguf, "arch.attention.sliding_window", 1024);
         // With a period of 6, a layer is windowed when layer % 6 < 5, so of 12 layers only 5 and
         // 11 count.
         u32(gguf, "arch.attention.sliding_window_pattern", 6);
       }),
       2 * full_layer},
      {"a sliding window without a pattern: no layer is known to keep the whole context",
       model(4, [](gguf_context* gguf) { u32(gguf, "arch.attention.sliding_window", 4096); }), 0},
      {"a compressed cache: one latent row per layer", model(2, [](gguf_context* gguf) {
         u32(gguf, "arch.attention.kv_lora_rank", 512);
         u32(gguf, "arch.attention.key_length", 192);
         // Neither the key length nor the 128 heads matter: a latent rank above 0 gives 512
         // elements per layer, so 2 layers at 2 bytes give 2048.
         u32(gguf, "arch.attention.head_count_kv", 128);
       }),
       2 * 512 * 2},
      {"layers that share an earlier layer's cache",
       model(6, [](gguf_context* gguf) { u32(gguf, "arch.attention.shared_kv_layers", 2); }), 4 * full_layer},
      {"no architecture", [](gguf_context* gguf) { u32(gguf, "arch.block_count", 4); }, 0},
  };
  for (const Case& c : cases) {
    // A fresh empty context per case, so keys written for one case never reach the next.
    GgufHandle gguf(gguf_init_empty());
    c.write(gguf.get());
    EXPECT_EQ(kv_cache_bytes_per_token(gguf.get()), c.expected) << c.name;
  }
}

// 4096 tokens pad to 4096 and 2097152 / 512 = 4096 fit. 4097 pads to 4352. 2147483647 pads to 2^31
// in 64-bit arithmetic, while (2^40 - 1) / 512 is 2^31 - 1, one short.
TEST(KvCacheFits, ComparesThePaddedContextWithTheMemoryLimit) {
  struct Case {
    std::uint64_t bytes_per_token;
    std::uint32_t context_tokens;
    std::optional<std::uint64_t> memory_limit;
    bool fits;
  } cases[] = {
      {512, 4096, 4096 * 512, true},
      {512, 4097, 4096 * 512, false},  // llama.cpp pads the context to 4352 tokens
      {512, 2147483647, (std::uint64_t{1} << 40) - 1, false},  // 2^31 tokens of 512 bytes: 1 TiB
      {512, 2147483647, std::nullopt, true},  // no limit known
      {512, 4096, 0, false},                  // a limit of 0 holds nothing
      {0, 2147483647, 1, true},  // a recurrent model: its state does not grow with the context
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kv_cache_fits(c.bytes_per_token, c.context_tokens, c.memory_limit), c.fits)
        << c.bytes_per_token << " " << c.context_tokens << " " << ::testing::PrintToString(c.memory_limit);
  }
}

}  // namespace
}  // namespace llama_bridge
