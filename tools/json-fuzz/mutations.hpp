// Deterministic mutations of JSON documents, as text and as generic values.
#pragma once

#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace json_fuzz {

using Random = std::mt19937_64;

// One to four byte-level edits: flips, JSON punctuation, tokens from a dictionary of tricky
// values (escapes, huge numbers, keys of the formats), deleted, duplicated and truncated spans.
std::string mutate_text(const std::string& text, Random& random);

// One to three edits of the tree: a node replaced by a value of another type, a key removed or
// added, an array shortened or lengthened, an object turned into an array of its values.
// Strings stay valid UTF-8 and nesting stays shallow, so the result can be written as text.
nlohmann::json mutate_value(const nlohmann::json& value, Random& random);

}  // namespace json_fuzz
