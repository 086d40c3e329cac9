#include "model-llama-cpp/bridge/gguf_check.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include <utf8proc.h>

#include "ggml-abort-hook/ggml_abort_hook.hpp"

namespace llama_bridge {
namespace {

// llama.cpp's number for a byte-fallback token in "tokenizer.ggml.token_type".
constexpr std::int32_t byte_token_type = 6;

GgufVerdict refuse(std::string reason) { return std::unexpected(std::move(reason)); }

bool is_utf8(std::string_view text) {
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    utf8proc_int32_t code_point = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at),
                                                     &code_point);
    if (length <= 0) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

// The vocabulary arrays that llama.cpp reads by raw pointer: their element type and, for the
// per-token ones, their length are trusted there, so they are checked here.
struct ArrayRule {
  const char* key;
  gguf_type element;
  gguf_type alternative;  // a second accepted element type, or the same again
  bool per_token;         // must hold at least one element per token
};
constexpr ArrayRule array_rules[] = {
    {"tokenizer.ggml.tokens", GGUF_TYPE_STRING, GGUF_TYPE_STRING, false},
    {"tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, GGUF_TYPE_FLOAT32, true},
    {"tokenizer.ggml.token_type", GGUF_TYPE_INT32, GGUF_TYPE_INT32, true},
    {"tokenizer.ggml.merges", GGUF_TYPE_STRING, GGUF_TYPE_STRING, false},
    {"tokenizer.ggml.precompiled_charsmap", GGUF_TYPE_INT8, GGUF_TYPE_UINT8, false},
    {"tokenizer.ggml.suppress_tokens", GGUF_TYPE_INT32, GGUF_TYPE_INT32, false},
};

GgufVerdict check_arrays(const gguf_context* gguf, std::size_t token_count) {
  for (const ArrayRule& rule : array_rules) {
    const std::int64_t key = gguf_find_key(gguf, rule.key);
    if (key < 0) continue;
    if (gguf_get_kv_type(gguf, key) != GGUF_TYPE_ARRAY) return refuse(std::string(rule.key) + " is not an array");
    const gguf_type element = gguf_get_arr_type(gguf, key);
    if (element != rule.element && element != rule.alternative) {
      return refuse(std::string(rule.key) + " holds elements of type " + gguf_type_name(element));
    }
    if (rule.per_token && gguf_get_arr_n(gguf, key) < token_count) {
      return refuse(std::string(rule.key) + " has fewer elements than there are tokens");
    }
  }
  return {};
}

// Token texts must be UTF-8 and distinct (an empty text stands for "[EMPTY_<index>]", as llama.cpp
// names it), or the vocabulary's two directions disagree.
GgufVerdict check_token_texts(const gguf_context* gguf, std::int64_t key, std::size_t token_count) {
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < token_count; ++i) {
    std::string text = gguf_get_arr_str(gguf, key, i);
    if (!is_utf8(text)) return refuse("token " + std::to_string(i) + " is not valid UTF-8");
    if (text.empty()) text = "[EMPTY_" + std::to_string(i) + "]";
    if (!seen.insert(std::move(text)).second) return refuse("token " + std::to_string(i) + " repeats an earlier text");
  }
  return {};
}

// llama.cpp reads a byte token's byte from its text, and finds the token of a byte that no other
// token spells by that same text, "<0x0A>" for a line feed; a prompt with a byte whose token is
// spelt otherwise makes its tokenizer throw.
bool spells_a_byte(std::string_view text) {
  constexpr std::string_view hex_digits = "0123456789ABCDEF";
  return text.size() == 6 && text.starts_with("<0x") && text.ends_with('>') &&
         hex_digits.find(text[3]) != std::string_view::npos && hex_digits.find(text[4]) != std::string_view::npos;
}

// A WordPiece ("bert") vocabulary cannot render byte-fallback tokens; llama.cpp aborts on them.
GgufVerdict check_byte_tokens(const gguf_context* gguf, std::int64_t tokens, std::size_t token_count) {
  const std::int64_t types = gguf_find_key(gguf, "tokenizer.ggml.token_type");
  if (types < 0) return {};
  const std::int64_t model = gguf_find_key(gguf, "tokenizer.ggml.model");
  const bool word_piece = model >= 0 && gguf_get_kv_type(gguf, model) == GGUF_TYPE_STRING &&
                          std::string_view(gguf_get_val_str(gguf, model)) == "bert";
  const auto* type = static_cast<const std::int32_t*>(gguf_get_arr_data(gguf, types));
  for (std::size_t i = 0; i < token_count; ++i) {
    if (type[i] != byte_token_type) continue;
    if (word_piece) return refuse("a bert vocabulary with byte tokens");
    if (!spells_a_byte(gguf_get_arr_str(gguf, tokens, i))) {
      return refuse("byte token " + std::to_string(i) + " does not spell its byte as <0xXX>");
    }
  }
  return {};
}

GgufVerdict check_vocabulary(const gguf_context* gguf) {
  const std::int64_t tokens = gguf_find_key(gguf, "tokenizer.ggml.tokens");
  if (tokens < 0) return {};  // llama.cpp refuses a missing list by itself
  // The types come first: the other checks read the arrays through them.
  const std::size_t token_count = gguf_get_kv_type(gguf, tokens) == GGUF_TYPE_ARRAY ? gguf_get_arr_n(gguf, tokens) : 0;
  if (auto arrays = check_arrays(gguf, token_count); !arrays) return arrays;
  if (token_count == 0) return refuse("the token list is empty");
  if (auto texts = check_token_texts(gguf, tokens, token_count); !texts) return texts;
  return check_byte_tokens(gguf, tokens, token_count);
}

// llama.cpp reads the architecture's name before it owns the file's tensor metadata: a value of
// another type makes it throw there and lose that memory.
GgufVerdict check_architecture(const gguf_context* gguf) {
  const std::int64_t architecture = gguf_find_key(gguf, "general.architecture");
  if (architecture >= 0 && gguf_get_kv_type(gguf, architecture) != GGUF_TYPE_STRING) {
    return refuse(std::string("general.architecture holds a value of type ") +
                  gguf_type_name(gguf_get_kv_type(gguf, architecture)));
  }
  return {};
}

// Hyper-parameters that llama.cpp takes as they come and then asserts on while computing.
GgufVerdict check_hyper_parameters(const gguf_context* gguf) {
  const std::int64_t architecture = gguf_find_key(gguf, "general.architecture");
  if (architecture >= 0 && gguf_get_kv_type(gguf, architecture) == GGUF_TYPE_STRING) {
    const std::string blocks = std::string(gguf_get_val_str(gguf, architecture)) + ".block_count";
    const std::int64_t block_count = gguf_find_key(gguf, blocks.c_str());
    if (block_count >= 0 && gguf_get_kv_type(gguf, block_count) == GGUF_TYPE_UINT32 &&
        gguf_get_val_u32(gguf, block_count) == 0) {
      return refuse(blocks + " is 0");
    }
  }
  // Normalisation epsilons: ggml asserts that they are not negative, which NaN fails too.
  for (std::int64_t key = 0; key < gguf_get_n_kv(gguf); ++key) {
    const std::string_view name = gguf_get_key(gguf, key);
    if (!name.ends_with("epsilon") || gguf_get_kv_type(gguf, key) != GGUF_TYPE_FLOAT32) continue;
    const float epsilon = gguf_get_val_f32(gguf, key);
    if (!std::isfinite(epsilon) || epsilon < 0.0f) return refuse(std::string(name) + " is not a finite non-negative number");
  }
  return {};
}

GgufVerdict check_read(GgufHandle gguf) {
  if (!gguf) return refuse("not a readable GGUF file");
  return check_gguf_metadata(gguf.get());
}

}  // namespace

GgufVerdict check_gguf_metadata(const gguf_context* gguf) {
  if (auto architecture = check_architecture(gguf); !architecture) return architecture;
  if (auto vocabulary = check_vocabulary(gguf); !vocabulary) return vocabulary;
  return check_hyper_parameters(gguf);
}

GgufHandle read_gguf_metadata(const char* path) {
  ggml_abort_hook::install();
  return GgufHandle(gguf_init_from_file(path, {.no_alloc = true, .ctx = nullptr}));
}

GgufVerdict check_gguf_file(const char* path) { return check_read(read_gguf_metadata(path)); }

GgufVerdict check_gguf_bytes(const void* data, std::size_t size) {
  ggml_abort_hook::install();
  return check_read(GgufHandle(gguf_init_from_buffer(data, size, {.no_alloc = true, .ctx = nullptr})));
}

}  // namespace llama_bridge
