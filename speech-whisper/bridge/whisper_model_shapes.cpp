#include "speech-whisper/bridge/whisper_model_shapes.hpp"

#include <climits>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace whisper_bridge {
namespace {

// The file types whisper.cpp has a weight type for (ggml_ftype_to_ggml_type, which aborts on any
// other) and computes; whisper.cpp drops the quantization version (thousands) first. An all-f32
// file is not among them: its convolution kernels are f32 too, and ggml's CPU backend convolves
// (im2col into f16) only with f16 kernels, so it aborts on the first recording.
constexpr std::pair<std::int32_t, ggml_type> weight_types[] = {
    {GGML_FTYPE_MOSTLY_F16, GGML_TYPE_F16},         {GGML_FTYPE_MOSTLY_BF16, GGML_TYPE_BF16},
    {GGML_FTYPE_MOSTLY_Q4_0, GGML_TYPE_Q4_0},       {GGML_FTYPE_MOSTLY_Q4_1, GGML_TYPE_Q4_1},
    {GGML_FTYPE_MOSTLY_Q1_0, GGML_TYPE_Q1_0},       {GGML_FTYPE_MOSTLY_Q5_0, GGML_TYPE_Q5_0},
    {GGML_FTYPE_MOSTLY_Q5_1, GGML_TYPE_Q5_1},       {GGML_FTYPE_MOSTLY_Q8_0, GGML_TYPE_Q8_0},
    {GGML_FTYPE_MOSTLY_MXFP4, GGML_TYPE_MXFP4},     {GGML_FTYPE_MOSTLY_NVFP4, GGML_TYPE_NVFP4},
    {GGML_FTYPE_MOSTLY_Q2_K, GGML_TYPE_Q2_K},       {GGML_FTYPE_MOSTLY_Q3_K, GGML_TYPE_Q3_K},
    {GGML_FTYPE_MOSTLY_Q4_K, GGML_TYPE_Q4_K},       {GGML_FTYPE_MOSTLY_Q5_K, GGML_TYPE_Q5_K},
    {GGML_FTYPE_MOSTLY_Q6_K, GGML_TYPE_Q6_K},       {GGML_FTYPE_MOSTLY_IQ2_XXS, GGML_TYPE_IQ2_XXS},
    {GGML_FTYPE_MOSTLY_IQ2_XS, GGML_TYPE_IQ2_XS},   {GGML_FTYPE_MOSTLY_IQ3_XXS, GGML_TYPE_IQ3_XXS},
    {GGML_FTYPE_MOSTLY_IQ1_S, GGML_TYPE_IQ1_S},     {GGML_FTYPE_MOSTLY_IQ1_M, GGML_TYPE_IQ1_M},
    {GGML_FTYPE_MOSTLY_IQ4_NL, GGML_TYPE_IQ4_NL},   {GGML_FTYPE_MOSTLY_IQ4_XS, GGML_TYPE_IQ4_XS},
    {GGML_FTYPE_MOSTLY_IQ3_S, GGML_TYPE_IQ3_S},     {GGML_FTYPE_MOSTLY_IQ2_S, GGML_TYPE_IQ2_S},
};

std::optional<ggml_type> weight_type(std::int32_t ftype) {
  const std::int32_t without_version = ftype % GGML_QNT_VERSION_FACTOR;
  for (const auto& [file_type, type] : weight_types) {
    if (file_type == without_version) return type;
  }
  return std::nullopt;
}

// whisper.cpp addresses its special tokens by fixed ids and names at most 100 language tokens:
// the English vocabulary, the multilingual one, and the multilingual one with Cantonese.
constexpr std::int32_t smallest_vocabulary = 51864;
constexpr std::int32_t largest_vocabulary = 51866;

// The key-value caches and the encoder's padding round the contexts up to this.
constexpr std::int64_t cache_padding = 256;

std::int64_t padded(std::int64_t extent) { return (extent + cache_padding - 1) / cache_padding * cache_padding; }

// Whether a product that whisper.cpp computes in 32-bit int fits there.
bool fits_int(std::initializer_list<std::int64_t> factors) {
  std::int64_t product = 1;
  for (const std::int64_t factor : factors) {
    if (__builtin_mul_overflow(product, factor, &product) || product > INT_MAX) return false;
  }
  return true;
}

bool values_are_sound(const WhisperHyperParameters& v, ggml_type weights) {
  for (const std::int32_t value : {v.n_audio_ctx, v.n_audio_state, v.n_audio_head, v.n_audio_layer, v.n_text_ctx,
                                   v.n_text_state, v.n_text_head, v.n_text_layer, v.n_mels}) {
    if (value < 1) return false;
  }
  // One state runs through encoder and decoder: the cross-attention multiplies the two.
  if (v.n_audio_state != v.n_text_state) return false;
  const std::int64_t state = v.n_audio_state;
  if (state % v.n_audio_head != 0 || state % v.n_text_head != 0) return false;
  if (v.n_vocab < smallest_vocabulary || v.n_vocab > largest_vocabulary) return false;
  if (state % ggml_blck_size(weights) != 0) return false;  // ggml asserts that blocks tile a row
  // Products that whisper.cpp computes in int: its tensor tables (14 more than it loads), element
  // counts, cache offsets, the encoder's input, the filter bank, the logits it reserves.
  return whisper_tensor_count(v) + 14 <= INT_MAX && fits_int({4, state, state}) && fits_int({state, v.n_vocab}) &&
         fits_int({3, v.n_mels, state}) && fits_int({state, padded(v.n_audio_ctx)}) &&
         fits_int({state, padded(v.n_text_ctx)}) && fits_int({v.n_text_layer, padded(v.n_audio_ctx)}) &&
         fits_int({v.n_text_layer, padded(v.n_text_ctx)}) && fits_int({2, v.n_audio_ctx, v.n_mels}) &&
         fits_int({v.n_mels, whisper_frequency_bins}) && fits_int({v.n_vocab, v.n_text_ctx});
}

class ShapeTable {
 public:
  ShapeTable(std::int64_t state, ggml_type weights) : state_(state), weights_(weights) {}

  void add(const std::string& name, ggml_type type, std::initializer_list<std::int64_t> extents) {
    TensorShape shape{type, {1, 1, 1, 1}};
    std::size_t at = 0;
    for (const std::int64_t extent : extents) shape.extents[at++] = extent;
    shapes_.emplace(name, shape);
  }

  void norm(const std::string& prefix) {
    add(prefix + ".weight", GGML_TYPE_F32, {state_});
    add(prefix + ".bias", GGML_TYPE_F32, {state_});
  }

  void attention(const std::string& prefix) {
    for (const char* part : {".query", ".key", ".value", ".out"}) {
      add(prefix + part + ".weight", weights_, {state_, state_});
      if (std::string_view(part) != ".key") add(prefix + part + ".bias", GGML_TYPE_F32, {state_});
    }
  }

  // One layer's self-attention and MLP, each behind its norm.
  void layer(const std::string& block) {
    norm(block + ".mlp_ln");
    mlp(block + ".mlp");
    norm(block + ".attn_ln");
    attention(block + ".attn");
  }

  void mlp(const std::string& prefix) {
    add(prefix + ".0.weight", weights_, {state_, 4 * state_});
    add(prefix + ".0.bias", GGML_TYPE_F32, {4 * state_});
    add(prefix + ".2.weight", weights_, {4 * state_, state_});
    add(prefix + ".2.bias", GGML_TYPE_F32, {state_});
  }

  std::map<std::string, TensorShape> take() { return std::move(shapes_); }

 private:
  const std::int64_t state_;
  const ggml_type weights_;
  std::map<std::string, TensorShape> shapes_;
};

}  // namespace

std::uint64_t data_bytes(const TensorShape& shape) {
  const std::uint64_t rows = std::uint64_t(shape.extents[1]) * std::uint64_t(shape.extents[2]) *
                             std::uint64_t(shape.extents[3]);
  return rows * ggml_row_size(shape.type, shape.extents[0]);
}

// Per layer 15 encoder and 24 decoder tensors; 7 and 4 around them.
std::int64_t whisper_tensor_count(const WhisperHyperParameters& v) {
  return 11 + std::int64_t{15} * v.n_audio_layer + std::int64_t{24} * v.n_text_layer;
}

std::optional<std::map<std::string, TensorShape>> whisper_tensor_shapes(const WhisperHyperParameters& v) {
  const std::optional<ggml_type> weights = weight_type(v.ftype);
  if (!weights || !values_are_sound(v, *weights)) return std::nullopt;
  // The convolutions keep 16-bit weights whatever the file type.
  const ggml_type convolution = GGML_TYPE_F16;
  const std::int64_t state = v.n_audio_state;
  ShapeTable table(state, *weights);

  table.add("encoder.positional_embedding", GGML_TYPE_F32, {state, v.n_audio_ctx});
  table.add("encoder.conv1.weight", convolution, {3, v.n_mels, state});
  table.add("encoder.conv1.bias", GGML_TYPE_F32, {1, state});
  table.add("encoder.conv2.weight", convolution, {3, state, state});
  table.add("encoder.conv2.bias", GGML_TYPE_F32, {1, state});
  table.norm("encoder.ln_post");
  for (std::int32_t layer = 0; layer < v.n_audio_layer; ++layer) table.layer("encoder.blocks." + std::to_string(layer));

  table.add("decoder.positional_embedding", GGML_TYPE_F32, {state, v.n_text_ctx});
  table.add("decoder.token_embedding.weight", *weights, {state, v.n_vocab});
  table.norm("decoder.ln");
  for (std::int32_t layer = 0; layer < v.n_text_layer; ++layer) {
    const std::string block = "decoder.blocks." + std::to_string(layer);
    table.layer(block);
    table.norm(block + ".cross_attn_ln");
    table.attention(block + ".cross_attn");
  }
  return table.take();
}

}  // namespace whisper_bridge
