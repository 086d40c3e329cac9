/*
 * Builds a llama-architecture GGUF file with random weights that are steered so greedy decoding
 * lands on chosen tokens. make_vocabulary fixes the token texts and types, and write_metadata
 * records the shape and tokenizer. write_tiny_llama_model then allocates every tensor in one ggml
 * buffer through TensorSet and fills them from Weights in a fixed order. It overwrites the
 * steering dimension, registers the tensors with gguf and writes the file. Weights draws
 * sequentially, so adding or reordering a tensor changes the values of every tensor filled after
 * it.
 */
#include "tools/tiny-gguf/tiny_llama_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "ggml.h"
#include "gguf.h"

namespace tiny_gguf {
namespace {

// The residual dimension that holds a constant: token embeddings set it, no layer writes it, so
// after the final norm it is always positive and the output rows can weigh tokens by it.
constexpr std::int64_t steering_dim = 0;
constexpr float steering_value = 4.0f;
// Embeddings carry 4.0 in dimension 0. Output rows weigh that dimension by +50 for a favoured
// token, -50 for an excluded one, and 0 for plain-text tokens. The remaining output weights lie in
// [-1, 1).
constexpr float steering_weight = 50.0f;

// Token types as llama.cpp numbers them in GGUF metadata.
enum TokenType : std::int32_t { Normal = 1, Unknown = 2, Control = 3, UserDefined = 4, Byte = 6 };

constexpr std::int32_t unk_id = 0;
constexpr std::int32_t bos_id = 1;
constexpr std::int32_t eos_id = 2;
constexpr std::int32_t first_byte_id = 3;
constexpr std::int32_t word_boundary_id = first_byte_id + 256;
// These ids follow the order of the add calls in make_vocabulary: 0 to 2 are the specials, 3 to
// 258 the bytes, 259 the word boundary and 260 the long piece. That gives 261 tokens.
constexpr std::int32_t long_piece_id = word_boundary_id + 1;

struct Vocabulary {
  std::vector<std::string> texts;
  std::vector<std::int32_t> types;
};

// Reordering these calls shifts every id, which the constants above would then contradict.
Vocabulary make_vocabulary() {
  Vocabulary vocab;
  auto add = [&vocab](std::string text, TokenType type) {
    vocab.texts.push_back(std::move(text));
    vocab.types.push_back(type);
  };
  add("<unk>", Unknown);
  add("<s>", Control);
  add("</s>", Control);
  for (int byte = 0; byte < 256; ++byte) {
    char text[8];
    // "<0x%02X>" needs 6 characters plus the terminator, so byte 10 becomes "<0x0A>" and fits the
    // 8-byte buffer.
    std::snprintf(text, sizeof text, "<0x%02X>", byte);
    add(text, Byte);
  }
  add("\xE2\x96\x81", Normal);  // U+2581, SentencePiece's word boundary: a space when printed
  add(std::string(long_piece_bytes, '#'), UserDefined);
  return vocab;
}

// Tokens whose piece is a single printable byte: space, line feed, '!' to '~'.
bool is_plain_text_token(std::int32_t id) {
  if (id == word_boundary_id) return true;
  if (id < first_byte_id || id >= word_boundary_id) return false;
  const int byte = id - first_byte_id;
  // The space byte (id 35) is excluded, so a space can only come from the word-boundary token 259.
  // For example, 'A' is id 3 + 65 = 68 and counts as plain text.
  return byte == '\n' || (byte >= '!' && byte <= '~');
}

float steering_for(std::int32_t id, Favour favour) {
  switch (favour) {
    // Under PlainText the plain tokens get 0 and every other token gets -50, including
    // end-of-generation.
    case Favour::PlainText: return is_plain_text_token(id) ? 0.0f : -steering_weight;
    case Favour::EndOfGeneration: return id == eos_id ? steering_weight : -steering_weight;
    case Favour::LongPiece: return id == long_piece_id ? steering_weight : -steering_weight;
  }
  return 0.0f;
}

// Uniform values in [-scale, scale) from the Mersenne Twister's raw output, which the standard
// fixes bit for bit (the library's distributions are not), so a seed gives the same model anywhere.
class Weights {
 public:
  explicit Weights(std::uint32_t seed) : engine_(seed) {}

  float next(float scale) {
    // Dividing a 32-bit draw by 2^32 gives [0, 1), which maps to [-1, 1) and is then scaled. For
    // example, a draw of 3221225472 gives 0.75, and so 0.5 × scale.
    const double unit = static_cast<double>(engine_()) / 4294967296.0;
    return static_cast<float>((unit * 2.0 - 1.0) * scale);
  }

  // Each element of an F32 tensor is filled in memory order, one draw per element.
  void fill(ggml_tensor* tensor, float scale) {
    float* data = static_cast<float*>(tensor->data);
    for (std::int64_t i = 0; i < ggml_nelements(tensor); ++i) data[i] = next(scale);
  }

 private:
  std::mt19937 engine_;
};

// A row is ne[0] floats long, so row(token_embd, id) is token id's embedding. For a weight matrix
// it holds the weights that produce output dimension `index`.
float* row(ggml_tensor* tensor, std::int64_t index) { return static_cast<float*>(tensor->data) + index * tensor->ne[0]; }

class TensorSet {
 public:
  explicit TensorSet(std::size_t bytes) {
    // With no_alloc false, ggml reserves `bytes` up front and places every tensor's data in it.
    // The data lives until the destructor runs, which happens after the file is written.
    ggml_init_params params{.mem_size = bytes, .mem_buffer = nullptr, .no_alloc = false};
    ctx_ = ggml_init(params);
  }
  ~TensorSet() { ggml_free(ctx_); }
  TensorSet(const TensorSet&) = delete;
  TensorSet& operator=(const TensorSet&) = delete;

  ggml_tensor* add(gguf_context* gguf, const std::string& name, std::int64_t ne0, std::int64_t ne1 = 0) {
    // An ne1 of 0 selects a 1-D tensor.
    ggml_tensor* tensor = ne1 == 0 ? ggml_new_tensor_1d(ctx_, GGML_TYPE_F32, ne0)
                                   : ggml_new_tensor_2d(ctx_, GGML_TYPE_F32, ne0, ne1);
    ggml_set_name(tensor, name.c_str());
    tensors_.push_back({gguf, tensor});
    return tensor;
  }

  // Called once every tensor has its values: gguf keeps pointers to the data until writing.
  void register_all() {
    for (auto& [gguf, tensor] : tensors_) gguf_add_tensor(gguf, tensor);
  }

 private:
  ggml_context* ctx_ = nullptr;
  std::vector<std::pair<gguf_context*, ggml_tensor*>> tensors_;
};

void fill_ones(ggml_tensor* tensor) {
  float* data = static_cast<float*>(tensor->data);
  for (std::int64_t i = 0; i < ggml_nelements(tensor); ++i) data[i] = 1.0f;
}

void write_metadata(gguf_context* gguf, const TinyModelOptions& options, const Vocabulary& vocab) {
  const std::uint32_t n_embd = options.embedding_length;
  const std::uint32_t n_head = options.head_count;
  gguf_set_val_str(gguf, "general.architecture", "llama");
  gguf_set_val_str(gguf, "general.name", "tiny");
  gguf_set_val_u32(gguf, "llama.context_length", options.context_length);
  gguf_set_val_u32(gguf, "llama.embedding_length", n_embd);
  gguf_set_val_u32(gguf, "llama.block_count", options.block_count);
  gguf_set_val_u32(gguf, "llama.feed_forward_length", options.feed_forward_length);
  gguf_set_val_u32(gguf, "llama.attention.head_count", n_head);
  gguf_set_val_u32(gguf, "llama.attention.head_count_kv", n_head);
  gguf_set_val_u32(gguf, "llama.rope.dimension_count", n_embd / n_head);
  gguf_set_val_f32(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-5f);

  std::vector<const char*> texts;
  for (const std::string& text : vocab.texts) texts.push_back(text.c_str());
  const std::vector<float> scores(vocab.texts.size(), 0.0f);
  gguf_set_val_str(gguf, "tokenizer.ggml.model", "llama");
  gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", texts.data(), texts.size());
  gguf_set_arr_data(gguf, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
  gguf_set_arr_data(gguf, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(), vocab.types.size());
  gguf_set_val_u32(gguf, "tokenizer.ggml.unknown_token_id", unk_id);
  gguf_set_val_u32(gguf, "tokenizer.ggml.bos_token_id", bos_id);
  gguf_set_val_u32(gguf, "tokenizer.ggml.eos_token_id", eos_id);
  gguf_set_val_bool(gguf, "tokenizer.ggml.add_bos_token", true);
  gguf_set_val_bool(gguf, "tokenizer.ggml.add_eos_token", false);
}

}  // namespace

bool write_tiny_llama_model(const std::string& path, const TinyModelOptions& options) {
  const Vocabulary vocab = make_vocabulary();
  const auto n_vocab = static_cast<std::int64_t>(vocab.texts.size());
  const std::int64_t n_embd = options.embedding_length;
  const std::int64_t n_ff = options.feed_forward_length;
  const std::int64_t n_layer = options.block_count;
  // The float count adds token_embd and output (each vocab × embd), output_norm, and per layer two
  // norms, q, k, v and o (embd² each) and gate, up and down (embd × ff each). The defaults give
  // 2·261·64 + 64 + 2·(128 + 16384 + 24576) = 115648 floats, about 462 KB.
  const std::size_t floats = 2 * n_vocab * n_embd + n_embd + n_layer * (2 * n_embd + 4 * n_embd * n_embd + 3 * n_embd * n_ff);
  // Three global tensors plus nine per layer; the defaults give 21.
  const std::size_t tensor_count = 3 + n_layer * 9;

  gguf_context* gguf = gguf_init_empty();
  write_metadata(gguf, options, vocab);

  // The buffer adds ggml's per-tensor overhead, 64 spare bytes per tensor and 4096 more as margin
  // to the data size.
  TensorSet tensors(floats * sizeof(float) + tensor_count * (ggml_tensor_overhead() + 64) + 4096);
  Weights weights(options.seed);

  ggml_tensor* token_embd = tensors.add(gguf, "token_embd.weight", n_embd, n_vocab);
  weights.fill(token_embd, 1.0f);
  // The random fill happens first, and then dimension 0 of every embedding is overwritten with the
  // constant.
  for (std::int64_t id = 0; id < n_vocab; ++id) row(token_embd, id)[steering_dim] = steering_value;

  // Gains of one leave the final RMS norm as a pure rescale, which keeps the sign of dimension 0.
  fill_ones(tensors.add(gguf, "output_norm.weight", n_embd));

  ggml_tensor* output = tensors.add(gguf, "output.weight", n_embd, n_vocab);
  weights.fill(output, 1.0f);
  for (std::int64_t id = 0; id < n_vocab; ++id) {
    row(output, id)[steering_dim] = steering_for(static_cast<std::int32_t>(id), options.favour);
  }

  // Scales are 1/sqrt(fan-in): with the defaults, 1/8 for the n_embd inputs and about 0.088 for
  // the n_ff inputs of ffn_down.
  const float embd_scale = 1.0f / std::sqrt(static_cast<float>(n_embd));
  const float ff_scale = 1.0f / std::sqrt(static_cast<float>(n_ff));
  for (std::int64_t layer = 0; layer < n_layer; ++layer) {
    const std::string prefix = "blk." + std::to_string(layer) + ".";
    fill_ones(tensors.add(gguf, prefix + "attn_norm.weight", n_embd));
    fill_ones(tensors.add(gguf, prefix + "ffn_norm.weight", n_embd));
    for (std::string_view name : {"attn_q.weight", "attn_k.weight", "attn_v.weight"}) {
      weights.fill(tensors.add(gguf, prefix + std::string(name), n_embd, n_embd), embd_scale);
    }
    ggml_tensor* attn_output = tensors.add(gguf, prefix + "attn_output.weight", n_embd, n_embd);
    weights.fill(attn_output, embd_scale);
    weights.fill(tensors.add(gguf, prefix + "ffn_gate.weight", n_embd, n_ff), embd_scale);
    weights.fill(tensors.add(gguf, prefix + "ffn_up.weight", n_embd, n_ff), embd_scale);
    ggml_tensor* ffn_down = tensors.add(gguf, prefix + "ffn_down.weight", n_ff, n_embd);
    weights.fill(ffn_down, ff_scale);
    // The layers add nothing to the steering dimension of the residual stream.
    std::fill_n(row(attn_output, steering_dim), n_embd, 0.0f);
    std::fill_n(row(ffn_down, steering_dim), n_ff, 0.0f);
  }

  tensors.register_all();
  // Passing false writes the tensor data as well as the metadata, which reads the buffer that
  // `tensors` still owns here.
  const bool written = gguf_write_to_file(gguf, path.c_str(), false);
  gguf_free(gguf);
  return written;
}

}  // namespace tiny_gguf
