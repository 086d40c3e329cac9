// Feeds mutated documents to the JSON readers and checks what must hold whatever the input:
// every read ends with a record or an error (never a crash: run under the sanitizers), every
// position lies inside the text, a manifest that reads from text reads the same from its generic
// value, and a generic value gives the same message as its text apart from the position and the
// forms that only text (syntax) or only generic values (map and length checks) can give.
//
// Usage: json_mutation_fuzz [iterations] [seed]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "plugins/pipeline_document.hpp"
#include "plugins/plugin_manifest.hpp"
#include "support/json/reader.hpp"
#include "support/text/utf8.hpp"
#include "tools/json-fuzz/mutations.hpp"

namespace {

using json_fuzz::Random;
using support::json::Error;

constexpr std::string_view manifest_seed = R"({
  "kind": "pipeline",
  "plugin": {"id": "acme", "name": "Acme", "version": "1.0.0", "plugin_api": "tovik.plugin.v1",
             "description": "Seed"},
  "actions": [{"id": "run", "title": "Run", "description": "Runs", "input_schema": "in",
               "output_schema": "out", "model_slot": null, "required_tools": ["t"]}],
  "model_slots": [{"id": "main", "fallback": "tovik.default", "required": true}],
  "requirements": {"tovik": "*", "tools": {"required": [], "optional": []},
                   "plugins": [["p"], []]},
  "config": {"public_schema": "s", "public_settings": [{"key": "k", "title": "K",
             "description": "d", "value_kind": {"integer": null}, "required": false,
             "default_value": "3"}], "secret_settings": []},
  "entrypoint": {"wasm": "a.wasm", "wasm_abi": 1, "dev": null, "pipeline": "pipeline.json"},
  "files": [{"path": "pipeline.json", "blake3": "00", "size": 18446744073709551615},
            ["a.wasm", "11", 0]]
})";

constexpr std::string_view pipeline_seed = R"({
  "checkpoint": "after_each_step",
  "input": {"required": [{"id": "a", "title": "A", "description": "d"}],
            "optional": [["b", "B", "d"]], "instructions": ["one", "two"]},
  "output": {"format": "json_object"},
  "steps": [{"id": "s1", "title": "S", "skill_path": "skills/S.md",
             "output": {"schema": "x.v1", "format": {"text": null}, "instructions": []}},
            ["s2", "T", "skills/T.md", "", [null, null]]],
  "unknown": {"deep": [1, 2.5e-3, "\u00e9\ud83d\ude00", true]}
})";

struct Counts {
  std::size_t inputs = 0;
  std::size_t manifests_read = 0;
  std::size_t pipelines_read = 0;
  std::size_t generic_values = 0;
  std::size_t differential_checks = 0;
};

[[noreturn]] void fail(std::string_view what, std::string_view input) {
  fmt::print(stderr, "json_mutation_fuzz: {}\ninput ({} bytes): {}\n", what, input.size(),
             nlohmann::json(support::text::decode_utf8_lossy(input)).dump());
  std::exit(1);
}

// A position must name a place inside the text: a line that exists, a column within it.
void check_position(const Error& error, std::string_view text) {
  if (!error.position) fail("a text error without a position: " + error.message, text);
  const auto [line, column] = *error.position;
  std::size_t start = 0;
  for (std::size_t i = 1; i < line; ++i) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) fail("a position beyond the last line", text);
    ++start;
  }
  const std::size_t end = std::min(text.find('\n', start), text.size());
  if (line == 0 || column > end - start + 1) fail(fmt::format("a position outside the text: {}",
                                                              to_string(error)), text);
}

std::string strip_position(const std::string& message) {
  return message.substr(0, message.rfind(" at line "));
}

// The forms that differ by nature. Text fails on an enumeration of the wrong JSON type, or on an
// over-long array form, with a syntax error; a generic value names the type or the length. An
// enumeration object with several keys fails in text on its first entry or on the second key,
// in a generic value on its size.
bool messages_agree(const std::string& from_text, const std::string& from_value) {
  const std::string text = strip_position(from_text);
  if (text == from_value) return true;
  if (from_value == "invalid value: map, expected map with a single key") {
    return text == "expected value" || text.starts_with("unknown variant ") ||
           text.ends_with(", expected unit");
  }
  if (from_value.ends_with(", expected string or map")) return text == "expected value";
  if (from_value.ends_with(", expected fewer elements in array")) {
    return text == "trailing characters" || text == "trailing comma";
  }
  return false;
}

void read_text(const std::string& text, Counts& counts) {
  ++counts.inputs;
  const auto manifest = plugins::parse_plugin_manifest(text);
  if (manifest) ++counts.manifests_read; else check_position(manifest.error(), text);
  const auto pipeline = plugins::parse_pipeline_document(text);
  if (pipeline) ++counts.pipelines_read; else check_position(pipeline.error(), text);
  const auto value = support::json::parse_value(text);
  if (!value) {
    check_position(value.error(), text);
    return;
  }
  ++counts.generic_values;
  const auto from_value = plugins::plugin_manifest_from_value(*value);
  if (manifest && (!from_value || *from_value != *manifest)) {
    fail("a manifest read from text differs when read from its generic value", text);
  }
}

void read_value(const nlohmann::json& value, Counts& counts) {
  const auto from_value = plugins::plugin_manifest_from_value(value);
  for (const int indent : {-1, 2}) {
    const std::string text = value.dump(indent);
    read_text(text, counts);
    const auto from_text = plugins::parse_plugin_manifest(text);
    ++counts.differential_checks;
    if (from_text.has_value() != from_value.has_value()) {
      fail("text and generic value disagree on success", text);
    }
    if (!from_text && !messages_agree(to_string(from_text.error()), to_string(from_value.error()))) {
      fail(fmt::format("messages differ: text \"{}\", value \"{}\"", to_string(from_text.error()),
                       to_string(from_value.error())),
           text);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t iterations = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3000;
  Random random(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);

  const std::vector<std::string> texts = {std::string(manifest_seed), std::string(pipeline_seed),
                                          nlohmann::json::parse(manifest_seed).dump()};
  std::vector<nlohmann::json> values;
  for (const std::string& text : texts) values.push_back(nlohmann::json::parse(text));
  nlohmann::json array_form = nlohmann::json::array();
  for (const auto& [key, member] : values[0].items()) array_form.push_back(member);
  values.push_back(array_form);

  Counts counts;
  for (std::size_t i = 0; i < iterations; ++i) {
    const std::string& text = texts[i % texts.size()];
    read_text(json_fuzz::mutate_text(text, random), counts);
    read_value(json_fuzz::mutate_value(values[i % values.size()], random), counts);
  }
  fmt::print("{} inputs: {} read as manifests, {} as pipeline documents, {} as generic values; "
             "{} text/value comparisons agreed\n",
             counts.inputs, counts.manifests_read, counts.pipelines_read, counts.generic_values,
             counts.differential_checks);
  return 0;
}
