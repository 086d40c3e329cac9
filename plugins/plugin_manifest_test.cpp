#include "plugins/plugin_manifest.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/json/reader.hpp"

namespace plugins {
namespace {

// A manifest with every record filled; the cases below replace one member of it.
nlohmann::json full_manifest() {
  // The extreme numbers pin the member types: wasm_abi is the least int32 and size the largest
  // uint64. The second action omits model_slot, the secret setting gives value_kind as a
  // single-key map, and the entrypoint has no "pipeline".
  return nlohmann::json::parse(R"({
    "kind": "wasm",
    "plugin": {"id": "acme", "name": "Acme", "version": "1.2.0",
               "plugin_api": "tovik.plugin.v1", "description": "Does things"},
    "actions": [
      {"id": "run", "title": "Run", "description": "Runs", "input_schema": "in.v1",
       "output_schema": "out.v1", "model_slot": "main", "required_tools": ["tovik.model.chat.v1"]},
      {"id": "plain", "title": "Plain", "description": "No slot", "input_schema": "a",
       "output_schema": "b", "required_tools": []}
    ],
    "model_slots": [{"id": "main", "fallback": "tovik.default", "required": true}],
    "requirements": {
      "tovik": ">=0.1",
      "tools": {"required": ["tovik.model.chat.v1"], "optional": ["tovik.http.request.v1"]},
      "plugins": {"required": [], "optional": ["other"]}
    },
    "config": {
      "public_schema": "acme.public.v1",
      "public_settings": [{"key": "depth", "title": "Depth", "description": "How deep",
                           "value_kind": "integer", "required": false, "default_value": "3"}],
      "secret_settings": [{"key": "token", "title": "Token", "description": "API token",
                           "value_kind": {"secret": null}, "required": true}]
    },
    "entrypoint": {"wasm": "plugin.wasm", "wasm_abi": -2147483648, "dev": "target/plugin.wasm"},
    "files": [{"path": "plugin.wasm", "blake3": "ab12", "size": 18446744073709551615}]
  })");
}

// Built by hand rather than through a reader, so each comparison checks the reader against an
// independent value. Braced members follow the struct declaration order in the header.
AiPluginManifest expected_full_manifest() {
  AiPluginManifest manifest;
  manifest.kind = AiPluginKind::Wasm;
  manifest.plugin = {"acme", "Acme", "1.2.0", "tovik.plugin.v1", "Does things"};
  manifest.actions = {
      {"run", "Run", "Runs", "in.v1", "out.v1", "main", {"tovik.model.chat.v1"}},
      {"plain", "Plain", "No slot", "a", "b", std::nullopt, {}},
  };
  manifest.model_slots = {{"main", "tovik.default", true}};
  manifest.requirements = {">=0.1",
                           {{"tovik.model.chat.v1"}, {"tovik.http.request.v1"}},
                           {{}, {"other"}}};
  manifest.config.public_schema = "acme.public.v1";
  manifest.config.public_settings = {
      {"depth", "Depth", "How deep", PluginConfigValueKind::Integer, false, "3"}};
  manifest.config.secret_settings = {
      {"token", "Token", "API token", PluginConfigValueKind::Secret, true, std::nullopt}};
  manifest.entrypoint = {"plugin.wasm", -2147483648, "target/plugin.wasm", std::nullopt};
  manifest.files = {{"plugin.wasm", "ab12", 18446744073709551615u}};
  return manifest;
}

// Text path: "ok" on success, otherwise the message with its position.
std::string text_message(const std::string& text) {
  const auto manifest = parse_plugin_manifest(text);
  return manifest ? "ok" : fmt::format("{}", manifest.error());
}

// Parses to a generic value first. Text that is not JSON at all becomes "unparsable: " plus that
// parse error, kept apart from manifest errors raised by plugin_manifest_from_value.
std::string value_message(const std::string& text) {
  const auto value = support::json::parse_value(text);
  if (!value) return "unparsable: " + to_string(value.error());
  const auto manifest = plugin_manifest_from_value(*value);
  return manifest ? "ok" : fmt::format("{}", manifest.error());
}

TEST(PluginManifest, ReadsEveryRecordFromTextAndFromValue) {
  const nlohmann::json document = full_manifest();
  // dump(2) indents over many lines, so the text reader also meets newlines and indentation here.
  const auto from_text = parse_plugin_manifest(document.dump(2));
  ASSERT_TRUE(from_text) << fmt::format("{}", from_text.error());
  EXPECT_EQ(*from_text, expected_full_manifest());
  const auto from_value = plugin_manifest_from_value(document);
  ASSERT_TRUE(from_value) << fmt::format("{}", from_value.error());
  EXPECT_EQ(*from_value, expected_full_manifest());
  EXPECT_EQ(to_string(from_value->kind), "wasm");
  EXPECT_EQ(to_string(PluginConfigValueKind::Bool), "bool");
}

TEST(PluginManifest, AcceptedVariations) {
  struct Case {
    std::string pointer;  // the member replaced
    nlohmann::json value;
    std::function<void(AiPluginManifest&)> expect;  // turns the full manifest into the result
  };
  // Each case must read the same way from text and from value. "extra" keys inside nested records
  // are ignored, because only the top record refuses unknown keys. Null for an optional member
  // gives nullopt, and requirements without tovik keep "*". The config reads as default both as {}
  // and as [null, null].
  const std::vector<Case> cases = {
      {"/kind", {{"pipeline", nullptr}}, [](auto& m) { m.kind = AiPluginKind::Pipeline; }},
      {"/plugin", {"i", "n", "v", "api", "d"}, [](auto& m) { m.plugin = {"i", "n", "v", "api", "d"}; }},
      {"/plugin/extra", {{"nested", {1, 2}}}, [](auto&) {}},
      {"/actions/0/extra", true, [](auto&) {}},
      {"/actions/0/model_slot", nullptr, [](auto& m) { m.actions[0].model_slot.reset(); }},
      {"/model_slots/0/extra", "x", [](auto&) {}},
      {"/requirements", nlohmann::json::parse(R"({"tools": {"required": [], "optional": [], "x": 1},
                                                  "plugins": {"required": ["p"], "optional": []}})"),
       [](auto& m) { m.requirements = {"*", {}, {{"p"}, {}}}; }},
      {"/config", nlohmann::json::object(), [](auto& m) { m.config = {}; }},
      {"/config", {nullptr, nullptr}, [](auto& m) { m.config = {}; }},
      {"/config/public_settings/0/extra", nullptr, [](auto&) {}},
      {"/entrypoint", nlohmann::json::object(), [](auto& m) { m.entrypoint = {}; }},
      {"/entrypoint/wasm_abi", nullptr, [](auto& m) { m.entrypoint.wasm_abi.reset(); }},
      {"/entrypoint/wasm_abi", 2147483647, [](auto& m) { m.entrypoint.wasm_abi = 2147483647; }},
      {"/entrypoint/extra", {{"a", nullptr}}, [](auto&) {}},
      {"/files/0/size", 0, [](auto& m) { m.files[0].size = 0; }},
      {"/files/0/extra", 1.5, [](auto&) {}},
      {"/files", nlohmann::json::array(), [](auto& m) { m.files.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    nlohmann::json document = full_manifest();
    // Assigning through a json_pointer replaces an existing member or inserts a missing one, which
    // is how the "extra" keys get in.
    document[nlohmann::json::json_pointer(c.pointer)] = c.value;
    AiPluginManifest expected = expected_full_manifest();
    c.expect(expected);
    const auto from_text = parse_plugin_manifest(document.dump());
    ASSERT_TRUE(from_text) << fmt::format("{}", from_text.error());
    EXPECT_EQ(*from_text, expected);
    const auto from_value = plugin_manifest_from_value(document);
    ASSERT_TRUE(from_value) << fmt::format("{}", from_value.error());
    EXPECT_EQ(*from_value, expected);
  }

  // The whole manifest in the array form, its eight values in declaration order.
  const nlohmann::json document = full_manifest();
  // Only the top level becomes positional; the nested records stay objects, so the two forms mix
  // level by level.
  nlohmann::json array = nlohmann::json::array();
  for (const char* key : {"kind", "plugin", "actions", "model_slots", "requirements", "config",
                          "entrypoint", "files"}) {
    array.push_back(document[key]);
  }
  const auto from_array = parse_plugin_manifest(array.dump());
  ASSERT_TRUE(from_array) << fmt::format("{}", from_array.error());
  EXPECT_EQ(*from_array, expected_full_manifest());
}

// Faulty manifests: the message read from text (ending with the position) and from the generic
// value parsed from the same text (empty: the same message without the position).
TEST(PluginManifest, FailuresFromTextAndFromValue) {
  // Listed in the field table's order from plugin_manifest.cpp; reordering that table changes this
  // text.
  const std::string eight_keys =
      "one of `kind`, `plugin`, `actions`, `model_slots`, `requirements`, `config`, "
      "`entrypoint`, `files`";
  struct Case {
    std::string pointer;
    std::string value;  // JSON text put in place of the member
    std::string from_text;
    std::string from_value;
  };
  // An empty from_value means both readers give the same words. The readers differ where the text
  // reader stops earlier. For example, "/kind" set to "{}" gives "expected value" from text, while
  // the value reader says "expected map with a single key". A six-element plugin is trailing
  // characters in text but "expected fewer elements" as a value. A trailing comma is not JSON, so
  // the value side is unparsable.
  const std::vector<Case> cases = {
      {"/extra", "1", "unknown field `extra`, expected " + eight_keys, ""},
      {"/kind", R"("Wasm")", "unknown variant `Wasm`, expected `wasm` or `pipeline`", ""},
      {"/kind", R"({"pipeline": 1})", "invalid type: integer `1`, expected unit", ""},
      {"/kind", "{}", "expected value", "invalid value: map, expected map with a single key"},
      {"/kind", "1", "expected value", "invalid type: integer `1`, expected string or map"},
      {"/plugin", R"("acme")", "invalid type: string \"acme\", expected struct PluginMetadata", ""},
      {"/plugin", R"(["a", "b"])",
       "invalid length 2, expected struct PluginMetadata with 5 elements", ""},
      {"/plugin", R"(["a", "b", "c", "d", "e", "f"])", "trailing characters",
       "invalid length 6, expected fewer elements in array"},
      {"/plugin", R"(["a", "b", "c", "d", "e", ])", "trailing comma", "unparsable"},
      {"/plugin/id", "null", "invalid type: null, expected a string", ""},
      {"/actions", R"([{"id": "a", "description": "d"}])", "missing field `title`", ""},
      {"/actions", "null", "invalid type: null, expected a sequence", ""},
      {"/actions/0/required_tools", "[1]", "invalid type: integer `1`, expected a string", ""},
      {"/model_slots/0/required", R"("yes")",
       "invalid type: string \"yes\", expected a boolean", ""},
      {"/requirements", "{}", "missing field `tools`", ""},
      {"/requirements", "[]", "invalid length 1, expected struct PluginRequirements with 3 elements",
       ""},
      {"/requirements/tovik", "null", "invalid type: null, expected a string", ""},
      {"/requirements/tools", R"({"required": []})", "missing field `optional`", ""},
      {"/requirements/plugins", "[[]]",
       "invalid length 1, expected struct PluginDependencyRequirements with 2 elements", ""},
      {"/config", "[]", "invalid length 0, expected struct PluginConfigSpec with 4 elements", ""},
      {"/config/public_settings", "null", "invalid type: null, expected a sequence", ""},
      {"/config/public_settings/0/value_kind", R"("number")",
       "unknown variant `number`, expected one of `string`, `bool`, `integer`, `secret`", ""},
      {"/config/secret_settings/0", R"(["k", "t", "d", "bool"])",
       "invalid length 4, expected struct PluginConfigFieldSpec with 6 elements", ""},
      {"/entrypoint", "[]", "invalid length 0, expected struct AiPluginEntrypoint with 4 elements",
       ""},
      {"/entrypoint/wasm_abi", "2147483648", "invalid value: integer `2147483648`, expected i32", ""},
      {"/entrypoint/wasm_abi", "1.0", "invalid type: floating point `1.0`, expected i32", ""},
      {"/files/0/size", "-1", "invalid value: integer `-1`, expected u64", ""},
      {"/files/0/size", "1.5", "invalid type: floating point `1.5`, expected u64", ""},
      {"/files/0", R"({"path": "p", "size": 1})", "missing field `blake3`", ""},
      {"/files/0", "[]", "invalid length 0, expected struct AiPluginFile with 3 elements", ""},
      {"", "[]", "invalid length 0, expected struct AiPluginManifest with 8 elements", ""},
      {"", "null", "invalid type: null, expected struct AiPluginManifest", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer + " = " + c.value);
    nlohmann::json document = full_manifest();
    // The value goes in as text, so that a faulty array form reaches the reader unchanged.
    document[nlohmann::json::json_pointer(c.pointer)] = "@";
    std::string text = document.dump();
    // Swaps the three-character placeholder "\"@\"" for raw text. find takes the first match, so
    // "@" must appear nowhere else in the full manifest. With the empty pointer, the whole
    // document becomes the placeholder.
    text.replace(text.find("\"@\""), 3, c.value);
    const std::string message = text_message(text);
    // Only the prefix is compared, because the column depends on where the member sits in the
    // dumped text.
    EXPECT_TRUE(message.starts_with(c.from_text + " at line 1 column ")) << message;
    const std::string value = value_message(text);
    if (c.from_value == "unparsable") {
      // Only the prefix is checked, so the wording of the library's parse error is not pinned
      // here.
      EXPECT_TRUE(value.starts_with("unparsable: ")) << value;
    } else {
      EXPECT_EQ(value, c.from_value.empty() ? c.from_text : c.from_value);
    }
  }
}

TEST(PluginManifest, PositionsAndOrderOfFailures) {
  struct Case {
    std::string text;
    std::string from_text;
    std::string from_value;
  };
  const std::vector<Case> cases = {
      // Text meets `plugin` first; a generic value meets `actions` first (byte order).
      {R"({"plugin": 1, "actions": 2})",
       "invalid type: integer `1`, expected struct PluginMetadata at line 1 column 12",
       "invalid type: integer `2`, expected a sequence"},
      // A fault in a key before an undeclared one wins in text; in a value, byte order decides.
      {R"({"kind": 5, "zzz": 1})", "expected value at line 1 column 10",
       "invalid type: integer `5`, expected string or map"},
      {R"({"zzz": 1, "kind": 5})",
       "unknown field `zzz`, expected one of `kind`, `plugin`, `actions`, `model_slots`, "
       "`requirements`, `config`, `entrypoint`, `files` at line 1 column 6",
       "invalid type: integer `5`, expected string or map"},
      {"{\n  \"kind\": \"wasm\",\n  \"kind\": \"pipeline\"\n}",
       "duplicate field `kind` at line 3 column 8", "missing field `plugin`"},
      {R"({"kind": "wasm"})", "missing field `plugin` at line 1 column 16", "missing field `plugin`"},
      {"", "EOF while parsing a value at line 1 column 0", "unparsable"},
      {R"({"kind": "wasm",)", "EOF while parsing a value at line 1 column 16", "unparsable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_message(c.text), c.from_text);
    const std::string value = value_message(c.text);
    // Cuts an unparsable result down to the word "unparsable" (10 characters), so the library's
    // message is not compared.
    EXPECT_EQ(value.substr(0, value.starts_with("unparsable") ? 10 : std::string::npos),
              c.from_value);
  }
}

// The text reader counts a key as seen even when its first value was null. The replacement below
// writes "model_slot":null, "model_slot": "main" into the first action.
TEST(PluginManifest, DuplicateKeysAreRefusedInTextEvenAfterNull) {
  nlohmann::json document = full_manifest();
  document["actions"][0]["model_slot"] = "@";
  std::string text = document.dump();
  text.replace(text.find("\"@\""), 3, R"(null, "model_slot": "main")");
  EXPECT_TRUE(text_message(text).starts_with("duplicate field `model_slot` at line 1 column "));
  // The generic value keeps the last occurrence and reads.
  EXPECT_EQ(value_message(text), "ok");
}

}  // namespace
}  // namespace plugins
