/*
 * Applies random edits to JSON for fuzzing, in two forms. mutate_text copies a string and applies
 * one to four byte-level edits through edit_text, which may leave the text malformed. mutate_value
 * copies a parsed tree and applies one to three structural edits through edit_value, each of which
 * gathers the tree's nodes afresh and changes one of them. Every choice is drawn from the caller's
 * engine in call order, so the same engine state and input give the same result.
 */
#include "tools/json-fuzz/mutations.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace json_fuzz {

namespace {

constexpr std::array<std::string_view, 40> dictionary = {
    "null", "true", "false", "[]", "{}", "[null]", "{\"\":null}", "0", "-0", "-1", "1.5", "1e400",
    "-1e-400", "18446744073709551615", "18446744073709551616", "2147483648", "-2147483649",
    "\"\\ud800\"", "\"\\udc00\"", "\"\\ud83d\\ude00\"", "\"\\u00e9\"", "\"\\x\"", "\"\xff\"",
    "\"\x01\"", "\"kind\"", "\"plugin\"", "\"steps\"", "\"checkpoint\"", "\"wasm\"",
    "\"pipeline\"", "\"manual_only\"", "{\"pipeline\":null}", "{\"wasm\":1}", ",", ":", "]", "}",
    "\"", "\\", "\n"};

constexpr std::string_view punctuation = "{}[]\":,-0123456789.eE+tfnul\\ \n\t";

// Returns a value in [0, bound). A bound of 0 returns 0 without drawing, because bound - 1 would
// wrap to the largest size_t. The callers pass size() + 1 for positions, so an empty text still
// gets position 0.
std::size_t pick(Random& random, std::size_t bound) {
  return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
}

void edit_text(std::string& text, Random& random) {
  const std::size_t at = pick(random, text.size() + 1);
  // `at` may equal size(), meaning the end, and then span is 0. Otherwise span is 1 to 16 bytes,
  // clipped to what follows `at`. For example, size 10, at 8 and a draw of 5 give min(2, 5) = 2.
  const std::size_t span = std::min(text.size() - std::min(at, text.size()), 1 + pick(random, 16));
  switch (pick(random, 7)) {
    case 0:
      if (at < text.size()) text[at] = static_cast<char>(pick(random, 256));
      break;
    case 1:
      if (at < text.size()) text[at] = punctuation[pick(random, punctuation.size())];
      break;
    case 2:
      text.insert(at, dictionary[pick(random, dictionary.size())]);
      break;
    case 3:
      text.erase(at, span);
      break;
    case 4: {
      // The span is copied before any insert, because the insertion point is drawn over the
      // unchanged text and may fall inside the span itself.
      const std::string piece = text.substr(at, span);
      text.insert(pick(random, text.size() + 1), piece);
      break;
    }
    case 5:
      text.resize(at);
      break;
    default:
      // Index 0 to 3 of punctuation selects a bracket or brace. One to three copies of it
      // unbalance the nesting.
      text.insert(at, std::string(1 + pick(random, 3), punctuation[pick(random, 4)]));
  }
}

nlohmann::json random_scalar(Random& random) {
  switch (pick(random, 9)) {
    case 0: return nullptr;
    case 1: return pick(random, 2) == 1;
    // A shift of 0 to 63 bits spreads magnitudes from the full 64-bit range down to 0 or -1.
    // Because of the signed cast, about half the values are negative.
    case 2: return static_cast<std::int64_t>(random()) >> pick(random, 64);
    case 3: return static_cast<std::uint64_t>(random()) >> pick(random, 64);
    case 4: return std::uniform_real_distribution<double>(-1e20, 1e20)(random);
    case 5: return nlohmann::json::array();
    case 6: return nlohmann::json::object();
    case 7: return "x\xc3\xa9\"\\\n\x01";
    default: {
      static constexpr std::array<std::string_view, 8> texts = {
          "wasm", "pipeline", "Wasm", "text", "json_object", "after_each_step", "secret", ""};
      return std::string(texts[pick(random, texts.size())]);
    }
  }
}

// Every node of the tree, by pointer, to pick one at random.
void collect(nlohmann::json& node, std::vector<nlohmann::json*>& nodes, int depth) {
  // The node is recorded before the depth check, so a node below the cap can still be picked but
  // its children are not. The root is always recorded, which keeps nodes non-empty for the pick
  // below.
  nodes.push_back(&node);
  if (depth > 24 || !node.is_structured()) return;
  for (auto& child : node) collect(child, nodes, depth + 1);
}

void edit_value(nlohmann::json& root, Random& random) {
  std::vector<nlohmann::json*> nodes;
  // The pointers are valid only until the tree changes, so each call edits a single node and then
  // discards the list. The next edit collects again.
  collect(root, nodes, 0);
  nlohmann::json& node = *nodes[pick(random, nodes.size())];
  switch (pick(random, 6)) {
    case 0:
      node = random_scalar(random);
      break;
    case 1:
      if (node.is_object() && !node.empty()) {
        auto it = node.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(pick(random, node.size())));
        node.erase(it);
      }
      break;
    case 2:
      if (node.is_object()) {
        static constexpr std::array<std::string_view, 10> keys = {
            "kind", "id", "extra", "model_slot", "required", "tovik", "steps", "format", "output", "a"};
        // operator[] adds the key or overwrites an existing one, so a duplicate draw replaces a
        // value rather than adding a second key.
        node[std::string(keys[pick(random, keys.size())])] = random_scalar(random);
      }
      break;
    case 3:
      if (node.is_array() && !node.empty()) node.erase(node.size() - 1);
      break;
    case 4:
      if (node.is_array()) node.push_back(random_scalar(random));
      break;
    default:
      if (node.is_object()) {
        nlohmann::json values = nlohmann::json::array();
        for (auto& child : node) values.push_back(child);
        // The object's values keep their iteration order, and its keys are dropped.
        node = std::move(values);
      }
  }
}

}  // namespace

std::string mutate_text(const std::string& text, Random& random) {
  std::string mutated = text;
  const std::size_t edits = 1 + pick(random, 4);
  for (std::size_t i = 0; i < edits; ++i) edit_text(mutated, random);
  return mutated;
}

nlohmann::json mutate_value(const nlohmann::json& value, Random& random) {
  nlohmann::json mutated = value;
  const std::size_t edits = 1 + pick(random, 3);
  for (std::size_t i = 0; i < edits; ++i) edit_value(mutated, random);
  return mutated;
}

}  // namespace json_fuzz
