#pragma once

#include <cstdint>
#include <string>

// A llama-architecture model small enough to write in a test (about 450 KB): two layers, a
// 64-wide residual stream, and a byte-level SentencePiece vocabulary (the usual <unk>, <s>, </s>,
// the 256 byte tokens, the word-boundary token and one long user-defined token).
//
// Its weights are random, but one residual dimension carries a constant that no layer changes,
// and the output rows use it to decide which tokens can ever win the greedy pick. So the model
// is predictable where the tests need it to be, whatever the random part does.
namespace tiny_gguf {

enum class Favour {
  // Only tokens whose piece is one printable ASCII byte, a space or a line feed: the number of
  // bytes generated equals the number of tokens generated, and the text is valid UTF-8.
  PlainText,
  // Always the end-of-generation token.
  EndOfGeneration,
  // Always the long user-defined token (long_piece_bytes bytes of '#').
  LongPiece,
};

inline constexpr std::size_t long_piece_bytes = 300;

struct TinyModelOptions {
  std::uint32_t context_length = 4096;  // 0 writes a model without a usable training context
  // The shape: the defaults give the tiny test model; benchmarks ask for larger ones.
  std::uint32_t embedding_length = 64;
  std::uint32_t block_count = 2;
  std::uint32_t feed_forward_length = 128;
  std::uint32_t head_count = 4;  // must divide embedding_length
  Favour favour = Favour::PlainText;
  std::uint32_t seed = 20240601;
};

// Writes the model; false when the file cannot be written.
bool write_tiny_llama_model(const std::string& path, const TinyModelOptions& options);

}  // namespace tiny_gguf
