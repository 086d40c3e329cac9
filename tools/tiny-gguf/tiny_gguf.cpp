// tiny_gguf OUTPUT [--context-length N] [--favour plain-text|end-of-generation|long-piece] [--seed N]
//                  [--embedding-length N] [--block-count N] [--feed-forward-length N] [--head-count N]
//
// Writes a tiny llama-architecture GGUF model with random weights for tests of the local model
// provider; the shape options make larger ones for benchmarks. Same options, same bytes.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tools/tiny-gguf/tiny_llama_model.hpp"

namespace {

std::optional<std::uint32_t> parse_number(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

std::optional<tiny_gguf::Favour> parse_favour(std::string_view text) {
  if (text == "plain-text") return tiny_gguf::Favour::PlainText;
  if (text == "end-of-generation") return tiny_gguf::Favour::EndOfGeneration;
  if (text == "long-piece") return tiny_gguf::Favour::LongPiece;
  return std::nullopt;
}

std::uint32_t* number_option(tiny_gguf::TinyModelOptions& options, std::string_view name) {
  if (name == "--context-length") return &options.context_length;
  if (name == "--seed") return &options.seed;
  if (name == "--embedding-length") return &options.embedding_length;
  if (name == "--block-count") return &options.block_count;
  if (name == "--feed-forward-length") return &options.feed_forward_length;
  if (name == "--head-count") return &options.head_count;
  return nullptr;
}

int usage() {
  std::fputs("usage: tiny_gguf OUTPUT [--context-length N] [--favour plain-text|end-of-generation|long-piece] "
             "[--seed N] [--embedding-length N] [--block-count N] [--feed-forward-length N] [--head-count N]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string output = argv[1];
  tiny_gguf::TinyModelOptions options;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    const std::string_view name = argv[i];
    const std::string_view value = argv[i + 1];
    if (std::uint32_t* field = number_option(options, name)) {
      const auto number = parse_number(value);
      if (!number) return usage();
      *field = *number;
    } else if (name == "--favour") {
      const auto favour = parse_favour(value);
      if (!favour) return usage();
      options.favour = *favour;
    } else {
      return usage();
    }
  }
  // The steering dimension needs a residual stream of at least one; heads share it evenly.
  if (options.embedding_length == 0 || options.block_count == 0 || options.feed_forward_length == 0 ||
      options.head_count == 0 || options.embedding_length % options.head_count != 0) {
    return usage();
  }
  if (!tiny_gguf::write_tiny_llama_model(output, options)) {
    std::fprintf(stderr, "tiny_gguf: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
