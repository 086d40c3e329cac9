// gguf_corruptions INPUT CASE OUTPUT
//
// Writes a copy of the GGUF model INPUT with one named defect, for the tests that feed bad model
// files to the local model provider. Each defect is one that llama.cpp would otherwise meet with
// an assertion, a crash or an exception rather than a refusal. Same input, same bytes.
//
// The split cases write the model as two files, as llama.cpp loads a model split over several:
// OUTPUT, which must end in "-00001-of-00002.gguf", holds the metadata and the first half of the
// tensors, and its sibling ending in "-00002-of-00002.gguf" the rest, with a "split.no" as the
// case says ("split" is the sound one).

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ggml.h"
#include "gguf.h"

namespace {

constexpr const char* token_list = "tokenizer.ggml.tokens";

std::vector<std::string> token_texts(const gguf_context* gguf) {
  const std::int64_t key = gguf_find_key(gguf, token_list);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < gguf_get_arr_n(gguf, key); ++i) texts.emplace_back(gguf_get_arr_str(gguf, key, i));
  return texts;
}

void set_token_texts(gguf_context* gguf, const std::vector<std::string>& texts) {
  std::vector<const char*> pointers;
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  gguf_set_arr_str(gguf, token_list, pointers.data(), pointers.size());
}

// Changes one text of the token list; the byte tokens come first after the three specials.
void replace_token_text(gguf_context* gguf, std::size_t index, const std::string& text) {
  std::vector<std::string> texts = token_texts(gguf);
  texts.at(index) = text;
  set_token_texts(gguf, texts);
}

using Corruption = std::function<void(gguf_context*)>;

const std::map<std::string, Corruption>& corruptions() {
  static const std::map<std::string, Corruption> table = {
      {"empty-token-list", [](gguf_context* g) { set_token_texts(g, {}); }},
      {"duplicate-token-texts", [](gguf_context* g) { replace_token_text(g, 4, token_texts(g).at(3)); }},
      {"token-text-not-utf8", [](gguf_context* g) { replace_token_text(g, 1, "\xFF"); }},
      // The byte token of "e" without its text: nothing in the vocabulary spells that byte.
      {"empty-byte-token-text", [](gguf_context* g) { replace_token_text(g, 3 + 'e', ""); }},
      {"token-list-of-integers",
       [](gguf_context* g) {
         const std::vector<std::int32_t> numbers(token_texts(g).size(), 7);
         gguf_set_arr_data(g, token_list, GGUF_TYPE_INT32, numbers.data(), numbers.size());
       }},
      {"scores-of-bytes",
       [](gguf_context* g) {
         const std::vector<std::uint8_t> bytes(token_texts(g).size(), 0);
         gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_UINT8, bytes.data(), bytes.size());
       }},
      {"block-count-zero", [](gguf_context* g) { gguf_set_val_u32(g, "llama.block_count", 0); }},
      {"nan-norm-epsilon",
       [](gguf_context* g) {
         gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", std::numeric_limits<float>::quiet_NaN());
       }},
      {"bert-tokenizer", [](gguf_context* g) { gguf_set_val_str(g, "tokenizer.ggml.model", "bert"); }},
      {"architecture-not-a-string", [](gguf_context* g) { gguf_set_val_u32(g, "general.architecture", 7); }},
  };
  return table;
}

// A fresh file: the metadata copied and then damaged, the tensors as they were.
bool write_damaged(const gguf_context* source, ggml_context* tensors, const Corruption& corruption,
                   const char* output) {
  gguf_context* damaged = gguf_init_empty();
  gguf_set_kv(damaged, source);
  corruption(damaged);
  for (std::int64_t i = 0; i < gguf_get_n_tensors(source); ++i) {
    gguf_add_tensor(damaged, ggml_get_tensor(tensors, gguf_get_tensor_name(source, i)));
  }
  const bool written = gguf_write_to_file(damaged, output, false);
  gguf_free(damaged);
  return written;
}

using SplitNumber = std::function<void(gguf_context*)>;

const std::map<std::string, SplitNumber>& split_cases() {
  static const std::map<std::string, SplitNumber> table = {
      {"split", [](gguf_context* g) { gguf_set_val_u16(g, "split.no", 1); }},
      {"split-number-missing", [](gguf_context*) {}},
      {"split-number-not-u16", [](gguf_context* g) { gguf_set_val_u32(g, "split.no", 1); }},
      {"split-number-out-of-place", [](gguf_context* g) { gguf_set_val_u16(g, "split.no", 0); }},
  };
  return table;
}

constexpr std::string_view first_of_two = "-00001-of-00002.gguf";
constexpr std::string_view second_of_two = "-00002-of-00002.gguf";

// The two files of a split case; `output` is named as the first of two.
bool write_split(const gguf_context* source, ggml_context* tensors, const SplitNumber& numbered, std::string output) {
  const std::int64_t count = gguf_get_n_tensors(source);
  gguf_context* first = gguf_init_empty();
  gguf_context* second = gguf_init_empty();
  gguf_set_kv(first, source);
  gguf_set_val_u16(first, "split.no", 0);
  for (gguf_context* split : {first, second}) {
    gguf_set_val_u16(split, "split.count", 2);
    gguf_set_val_i32(split, "split.tensors.count", static_cast<std::int32_t>(count));
  }
  numbered(second);
  for (std::int64_t i = 0; i < count; ++i) {
    gguf_add_tensor(i < count / 2 ? first : second, ggml_get_tensor(tensors, gguf_get_tensor_name(source, i)));
  }
  bool written = gguf_write_to_file(first, output.c_str(), false);
  output.replace(output.size() - first_of_two.size(), first_of_two.size(), second_of_two);
  written = written && gguf_write_to_file(second, output.c_str(), false);
  gguf_free(first);
  gguf_free(second);
  return written;
}

int usage() {
  std::fputs("usage: gguf_corruptions INPUT CASE OUTPUT\ncases:", stderr);
  for (const auto& [name, corruption] : corruptions()) std::fprintf(stderr, " %s", name.c_str());
  for (const auto& [name, numbered] : split_cases()) std::fprintf(stderr, " %s", name.c_str());
  std::fputs("\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const auto corruption = corruptions().find(argv[2]);
  const auto split = split_cases().find(argv[2]);
  if (corruption == corruptions().end() && split == split_cases().end()) return usage();
  if (split != split_cases().end() && !std::string_view(argv[3]).ends_with(first_of_two)) {
    std::fprintf(stderr, "gguf_corruptions: the first of two files is named ...%s\n", first_of_two.data());
    return 2;
  }

  ggml_context* tensors = nullptr;
  gguf_context* source = gguf_init_from_file(argv[1], {.no_alloc = false, .ctx = &tensors});
  if (source == nullptr) {
    std::fprintf(stderr, "gguf_corruptions: cannot read %s\n", argv[1]);
    return 1;
  }
  const bool written = split != split_cases().end() ? write_split(source, tensors, split->second, argv[3])
                                                    : write_damaged(source, tensors, corruption->second, argv[3]);
  gguf_free(source);
  ggml_free(tensors);
  if (!written) {
    std::fprintf(stderr, "gguf_corruptions: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
