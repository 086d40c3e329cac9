// tiny_gguf OUTPUT [--context-length N] [--favour plain-text|end-of-generation|long-piece] [--seed N]
//                  [--embedding-length N] [--block-count N] [--feed-forward-length N] [--head-count N]
//
// Writes a tiny llama-architecture GGUF model with random weights for tests of the local model
// provider; the shape options make larger ones for benchmarks. Same options, same bytes.

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "tools/command-line/tool_command_line.hpp"
#include "tools/tiny-gguf/tiny_llama_model.hpp"

int main(int argc, char** argv) {
  CLI::App app("Writes a tiny llama-architecture GGUF model with random weights.", "tiny_gguf");
  std::string output;
  tiny_gguf::TinyModelOptions options;
  const std::map<std::string, tiny_gguf::Favour> favours{{"plain-text", tiny_gguf::Favour::PlainText},
                                                         {"end-of-generation", tiny_gguf::Favour::EndOfGeneration},
                                                         {"long-piece", tiny_gguf::Favour::LongPiece}};
  std::string favour = "plain-text";
  app.add_option("OUTPUT", output, "the model file to write")->required();
  tools::add_number(app, "--context-length", options.context_length, "training context; 0 leaves none usable");
  app.add_option("--favour", favour, "the tokens greedy decoding picks (default plain-text)")
      ->check(CLI::IsMember(favours));
  tools::add_number(app, "--seed", options.seed, "seed of the random weights");
  for (auto [name, field] : {std::pair{"--embedding-length", &options.embedding_length},
                             std::pair{"--block-count", &options.block_count},
                             std::pair{"--feed-forward-length", &options.feed_forward_length},
                             std::pair{"--head-count", &options.head_count}}) {
    tools::add_number(app, name, *field, "a size of the model's shape")->check(CLI::PositiveNumber);
  }
  // Heads share the residual stream evenly.
  app.callback([&options] {
    if (options.embedding_length % options.head_count != 0) {
      throw CLI::ValidationError("--head-count", "must divide --embedding-length");
    }
  });
  if (const auto status = tools::parse_command_line(app, argc, argv)) return *status;
  options.favour = favours.at(favour);

  if (!tiny_gguf::write_tiny_llama_model(output, options)) {
    std::fprintf(stderr, "tiny_gguf: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
