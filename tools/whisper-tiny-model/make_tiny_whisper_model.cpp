// make_tiny_whisper_model OUTPUT [SEED] [--state N] [--heads N] [--layers N] [--audio-context N]
//                         [--text-context N] [--type NAME] [--zero-weights]
//
// Writes a whisper model of a few MB (the shape options make larger ones for benchmarks; whisper's
// own tiny model is --state 384 --heads 6 --layers 4 --audio-context 1500 --text-context 448) with
// random weights in the file layout that whisper.cpp loads: the ggml magic, the hyper-parameters,
// the mel filter bank, the vocabulary and then every tensor as (dimension count, name length,
// element type, dimensions innermost first, name, data). The shapes follow whisper.cpp's loader;
// only the sizes are tiny. The vocabulary has the full multilingual size, because whisper.cpp
// addresses its special tokens by fixed ids.
//
// --type names the file type by its weight type (f16 by default): the matrices are stored in it,
// the convolutions in f16 (in f32 when the whole file is f32) and everything else in f32, as
// whisper.cpp's converter and quantizer write them. A block-quantized type needs a state that is
// a multiple of its block size (256 for the K-quants). --zero-weights stores the matrices as zeros
// instead of quantizing them, which ggml takes seconds to do for some i-quants.
//
// Purely random weights would make whisper.cpp decode to its token limit, judge the result a
// repetition loop and retry at five more temperatures, which costs seconds. So the decoder is
// made confident and brief: large token embeddings give one clear winner per step, and the
// end-of-text embedding points along the final norm's bias, so that end-of-text wins as soon as
// whisper.cpp allows it (it is suppressed for the first token). A transcript is one pseudo-word
// that depends on the recording.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ggml.h"
#include "tools/command-line/tool_command_line.hpp"

namespace {

constexpr std::int32_t n_vocab = 51865;  // multilingual: language tokens and language detection
constexpr std::int32_t n_text_tokens = 50257;  // ordinary tokens and <|endoftext|>; the rest are specials
constexpr std::int32_t token_eot = 50257;  // end of text in a multilingual vocabulary
struct Shape {
  // The encoder sees the first 2 s of each 30 s window: a short recording fills it, so the word
  // the decoder picks depends on the sound rather than on the silence padding the window.
  std::int32_t audio_context = 100;
  std::int32_t state = 16;
  std::int32_t heads = 2;
  std::int32_t layers = 1;
  std::int32_t text_context = 64;
};
constexpr std::int32_t n_mels = 80;
constexpr std::int32_t n_fft_bins = 201;
constexpr float end_of_text_logit = 200.0f;  // well above any other token's logit
// Cross-attention that picks out frames and speaks loudly against the large token embeddings, so
// that the audio decides the word.
constexpr float cross_attention_match_spread = 1.0f;
constexpr float cross_attention_out_spread = 3.0f;

std::size_t element_count(const std::vector<std::int32_t>& dims) {
  return std::accumulate(dims.begin(), dims.end(), std::size_t{1},
                         [](std::size_t n, std::int32_t d) { return n * static_cast<std::size_t>(d); });
}

// A file type of the header and the type of the matrices it stands for.
struct FileType {
  ggml_ftype ftype;
  ggml_type weights;
};

// Every file type that whisper.cpp's loader has a weight type for, by the name of that type.
const std::map<std::string, FileType>& file_types() {
  static const std::map<std::string, FileType> types = [] {
    std::map<std::string, FileType> named;
    for (const ggml_ftype ftype :
         {GGML_FTYPE_ALL_F32, GGML_FTYPE_MOSTLY_F16, GGML_FTYPE_MOSTLY_Q4_0, GGML_FTYPE_MOSTLY_Q4_1,
          GGML_FTYPE_MOSTLY_Q8_0, GGML_FTYPE_MOSTLY_Q5_0, GGML_FTYPE_MOSTLY_Q5_1, GGML_FTYPE_MOSTLY_Q2_K,
          GGML_FTYPE_MOSTLY_Q3_K, GGML_FTYPE_MOSTLY_Q4_K, GGML_FTYPE_MOSTLY_Q5_K, GGML_FTYPE_MOSTLY_Q6_K,
          GGML_FTYPE_MOSTLY_IQ2_XXS, GGML_FTYPE_MOSTLY_IQ2_XS, GGML_FTYPE_MOSTLY_IQ3_XXS, GGML_FTYPE_MOSTLY_IQ1_S,
          GGML_FTYPE_MOSTLY_IQ4_NL, GGML_FTYPE_MOSTLY_IQ3_S, GGML_FTYPE_MOSTLY_IQ2_S, GGML_FTYPE_MOSTLY_IQ4_XS,
          GGML_FTYPE_MOSTLY_IQ1_M, GGML_FTYPE_MOSTLY_BF16, GGML_FTYPE_MOSTLY_MXFP4, GGML_FTYPE_MOSTLY_NVFP4,
          GGML_FTYPE_MOSTLY_Q1_0}) {
      const ggml_type weights = ggml_ftype_to_ggml_type(ftype);
      named.emplace(ggml_type_name(weights), FileType{ftype, weights});
    }
    return named;
  }();
  return types;
}

class ModelWriter {
 public:
  ModelWriter(const std::string& path, unsigned seed, Shape shape, FileType type, bool zero_weights)
      : shape(shape),
        type(type),
        zero_weights(zero_weights),
        convolutions(type.weights == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16),
        out_(path, std::ios::binary),
        random_(seed) {}

  const Shape shape;
  const FileType type;
  const bool zero_weights;
  const ggml_type convolutions;

  // Flushes the file; false when anything could not be written.
  bool finish() {
    out_.close();
    return !out_.fail();
  }

  void i32(std::int32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
  void f32(float value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
  void bytes(const std::string& text) { out_.write(text.data(), static_cast<std::streamsize>(text.size())); }

  // `count` values drawn from N(centre, spread²).
  std::vector<float> random_values(std::size_t count, float centre, float spread) {
    std::normal_distribution<float> noise(centre, spread);
    std::vector<float> values(count);
    for (float& value : values) value = noise(random_);
    return values;
  }

  // One tensor; `dims` innermost first, as ggml counts them.
  void tensor(const std::string& name, ggml_type element, const std::vector<std::int32_t>& dims,
              const std::vector<float>& values) {
    const std::int64_t row = dims.front();
    const std::int64_t rows = static_cast<std::int64_t>(values.size()) / row;
    std::vector<char> data(ggml_row_size(element, row) * static_cast<std::size_t>(rows));
    // Some low-bit types are only made with an importance per column; all equal is the neutral one.
    const std::vector<float> importance(static_cast<std::size_t>(row), 1.0f);
    ggml_quantize_chunk(element, values.data(), data.data(), 0, rows, row,
                        ggml_quantize_requires_imatrix(element) ? importance.data() : nullptr);
    tensor_record(name, element, dims, data);
  }

  // A weight matrix in the file's weight type, of the values `make` returns; with zero weights,
  // zero bytes instead, which every ggml type reads as zeros (each block scales by a stored factor).
  template <typename MakeValues>
  void matrix(const std::string& name, const std::vector<std::int32_t>& dims, MakeValues make) {
    if (!zero_weights) return tensor(name, type.weights, dims, make());
    const std::size_t rows = element_count(dims) / static_cast<std::size_t>(dims.front());
    tensor_record(name, type.weights, dims, std::vector<char>(ggml_row_size(type.weights, dims.front()) * rows));
  }

  void random_tensor(const std::string& name, ggml_type element, const std::vector<std::int32_t>& dims, float centre,
                     float spread) {
    tensor(name, element, dims, random_values(element_count(dims), centre, spread));
  }

  void random_matrix(const std::string& name, const std::vector<std::int32_t>& dims, float centre, float spread) {
    matrix(name, dims, [&] { return random_values(element_count(dims), centre, spread); });
  }

  // A norm's gain near 1 and its bias near 0.
  void norm(const std::string& prefix) {
    random_tensor(prefix + ".weight", GGML_TYPE_F32, {shape.state}, 1.0f, 0.1f);
    random_tensor(prefix + ".bias", GGML_TYPE_F32, {shape.state}, 0.0f, 0.1f);
  }

  // Query, key (no bias), value and output projections of one attention.
  void attention(const std::string& prefix, float match_spread = 0.2f, float out_spread = 0.2f) {
    for (std::string part : {"query", "key", "value", "out"}) {
      const float spread = part == "out" ? out_spread : part == "value" ? 0.2f : match_spread;
      random_matrix(prefix + "." + part + ".weight", {shape.state, shape.state}, 0.0f, spread);
      if (part != "key") random_tensor(prefix + "." + part + ".bias", GGML_TYPE_F32, {shape.state}, 0.0f, 0.1f);
    }
  }

  void mlp(const std::string& prefix) {
    const std::int32_t n_state = shape.state;
    random_matrix(prefix + ".0.weight", {n_state, 4 * n_state}, 0.0f, 0.2f);
    random_tensor(prefix + ".0.bias", GGML_TYPE_F32, {4 * n_state}, 0.0f, 0.1f);
    random_matrix(prefix + ".2.weight", {4 * n_state, n_state}, 0.0f, 0.1f);
    random_tensor(prefix + ".2.bias", GGML_TYPE_F32, {n_state}, 0.0f, 0.1f);
  }

 private:
  void tensor_record(const std::string& name, ggml_type element, const std::vector<std::int32_t>& dims,
                     const std::vector<char>& data) {
    i32(static_cast<std::int32_t>(dims.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(static_cast<std::int32_t>(element));
    for (std::int32_t dim : dims) i32(dim);
    bytes(name);
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
  }

  std::ofstream out_;
  std::mt19937 random_;
};

// Short lower-case pseudo-words with a leading space, so that a transcript reads as text. Token
// 220 is the lone space, as in the real vocabulary: whisper.cpp looks it up by its text.
std::string token_text(std::int32_t id) {
  if (id == 220) return " ";
  std::string word = " ";
  do {
    word += static_cast<char>('a' + id % 26);
    id /= 26;
  } while (id > 0);
  return word;
}

void write_header_and_vocabulary(ModelWriter& model) {
  const Shape& s = model.shape;
  model.i32(0x67676d6c);  // "ggml"
  for (std::int32_t value : {n_vocab, s.audio_context, s.state, s.heads, s.layers, s.text_context, s.state, s.heads,
                             s.layers, n_mels, static_cast<std::int32_t>(model.type.ftype)}) {
    model.i32(value);
  }

  // Triangular filters spread evenly over the spectrum, so that each mel band sees some energy.
  model.i32(n_mels);
  model.i32(n_fft_bins);
  for (std::int32_t mel = 0; mel < n_mels; ++mel) {
    const float centre = (mel + 1.0f) * n_fft_bins / (n_mels + 1.0f);
    for (std::int32_t bin = 0; bin < n_fft_bins; ++bin) {
      model.f32(std::max(0.0f, 1.0f - std::fabs(static_cast<float>(bin) - centre) / 2.0f));
    }
  }

  model.i32(n_text_tokens);
  for (std::int32_t id = 0; id < n_text_tokens; ++id) {
    const std::string text = id + 1 == n_text_tokens ? "<|endoftext|>" : token_text(id);
    model.i32(static_cast<std::int32_t>(text.size()));
    model.bytes(text);
  }
}

void write_encoder(ModelWriter& model) {
  const std::int32_t n_state = model.shape.state;
  model.random_tensor("encoder.positional_embedding", GGML_TYPE_F32, {n_state, model.shape.audio_context}, 0.0f, 0.1f);
  model.random_tensor("encoder.conv1.weight", model.convolutions, {3, n_mels, n_state}, 0.0f, 0.2f);
  model.random_tensor("encoder.conv1.bias", GGML_TYPE_F32, {1, n_state}, 0.0f, 0.1f);
  model.random_tensor("encoder.conv2.weight", model.convolutions, {3, n_state, n_state}, 0.0f, 0.2f);
  model.random_tensor("encoder.conv2.bias", GGML_TYPE_F32, {1, n_state}, 0.0f, 0.1f);
  model.norm("encoder.ln_post");
  for (std::int32_t layer = 0; layer < model.shape.layers; ++layer) {
    const std::string block = "encoder.blocks." + std::to_string(layer);
    model.norm(block + ".attn_ln");
    model.attention(block + ".attn");
    model.norm(block + ".mlp_ln");
    model.mlp(block + ".mlp");
  }
}

void write_decoder(ModelWriter& model) {
  const std::int32_t n_state = model.shape.state;
  model.random_tensor("decoder.positional_embedding", GGML_TYPE_F32, {n_state, model.shape.text_context}, 0.0f, 0.1f);

  // The final norm's output is its bias plus a small token- and audio-dependent part; the
  // end-of-text embedding is that bias scaled to give `end_of_text_logit`.
  const std::vector<float> final_bias = model.random_values(n_state, 0.0f, 1.0f);
  // Token logits keep the same spread whatever the width (|h|² grows with it), so that
  // end-of-text stays the clear winner.
  model.matrix("decoder.token_embedding.weight", {n_state, n_vocab}, [&] {
    const float embedding_spread = 3.5f * std::sqrt(16.0f / static_cast<float>(n_state));
    std::vector<float> embedding =
        model.random_values(static_cast<std::size_t>(n_state) * n_vocab, 0.0f, embedding_spread);
    const float bias_norm_squared =
        std::inner_product(final_bias.begin(), final_bias.end(), final_bias.begin(), 0.0f);
    for (std::int32_t i = 0; i < n_state; ++i) {
      embedding[static_cast<std::size_t>(token_eot) * n_state + i] =
          end_of_text_logit * final_bias[i] / bias_norm_squared;
    }
    return embedding;
  });
  model.random_tensor("decoder.ln.weight", GGML_TYPE_F32, {n_state}, 1.0f, 0.1f);
  model.tensor("decoder.ln.bias", GGML_TYPE_F32, {n_state}, final_bias);

  for (std::int32_t layer = 0; layer < model.shape.layers; ++layer) {
    const std::string block = "decoder.blocks." + std::to_string(layer);
    model.norm(block + ".attn_ln");
    model.attention(block + ".attn");
    model.norm(block + ".cross_attn_ln");
    model.attention(block + ".cross_attn", cross_attention_match_spread, cross_attention_out_spread);
    model.norm(block + ".mlp_ln");
    model.mlp(block + ".mlp");
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Writes a tiny whisper model with random weights in whisper.cpp's model file layout.",
               "make_tiny_whisper_model");
  std::string output;
  unsigned seed = 42u;
  Shape shape;
  std::string type = "f16";
  bool zero_weights = false;
  app.add_option("OUTPUT", output, "the model file to write")->required();
  tools::add_number(app, "SEED", seed, "seed of the random weights (default 42)");
  for (auto [name, field] : {std::pair{"--state", &shape.state}, std::pair{"--heads", &shape.heads},
                             std::pair{"--layers", &shape.layers}, std::pair{"--audio-context", &shape.audio_context},
                             std::pair{"--text-context", &shape.text_context}}) {
    tools::add_number(app, name, *field, "a size of the model's shape")->check(CLI::Range(1, 65536));
  }
  app.add_option("--type", type, "the weight type of the file (default f16)")->check(CLI::IsMember(file_types()));
  app.add_flag("--zero-weights", zero_weights,
               "writes the weight matrices as zeros without quantizing them, which takes ggml seconds for some "
               "i-quants (the model then transcribes noise, slowly)");
  app.callback([&shape, &type] {
    if (shape.state % shape.heads != 0) throw CLI::ValidationError("--heads", "must divide --state");
    if (shape.state % ggml_blck_size(file_types().at(type).weights) != 0) {
      throw CLI::ValidationError("--state", "must be a multiple of the block size of " + type);
    }
  });
  if (const auto status = tools::parse_command_line(app, argc, argv)) return *status;

  ModelWriter model(output, seed, shape, file_types().at(type), zero_weights);
  write_header_and_vocabulary(model);
  write_encoder(model);
  write_decoder(model);
  ggml_quantize_free();
  if (!model.finish()) {
    std::fprintf(stderr, "make_tiny_whisper_model: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
