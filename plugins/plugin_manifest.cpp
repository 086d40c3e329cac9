/*
 * Describes each manifest record to the JSON reader in support/json. Each enum gets a table of
 * spelled names and values. Each record gets its display name and its fields in declaration order,
 * each marked required, optional or defaulted. The tables are overloads picked by a Tag argument,
 * and the two public readers name only AiPluginManifest. Each table is a function-local static
 * built on first use and shared by every later parse and by to_string.
 */
#include "plugins/plugin_manifest.hpp"

#include "support/json/reader.hpp"

namespace plugins {

namespace json = support::json;
using json::defaulted;
using json::optional;
using json::required;

// Declared first: each table reads records declared in others.
const json::Variants<AiPluginKind>& enum_variants(json::Tag<AiPluginKind>);
const json::Variants<PluginConfigValueKind>& enum_variants(json::Tag<PluginConfigValueKind>);
const json::RecordFields<PluginMetadata>& record_fields(json::Tag<PluginMetadata>);
const json::RecordFields<ActionSpec>& record_fields(json::Tag<ActionSpec>);
const json::RecordFields<ModelSlotSpec>& record_fields(json::Tag<ModelSlotSpec>);
const json::RecordFields<ToolRequirements>& record_fields(json::Tag<ToolRequirements>);
const json::RecordFields<PluginDependencyRequirements>& record_fields(
    json::Tag<PluginDependencyRequirements>);
const json::RecordFields<PluginRequirements>& record_fields(json::Tag<PluginRequirements>);
const json::RecordFields<PluginConfigFieldSpec>& record_fields(json::Tag<PluginConfigFieldSpec>);
const json::RecordFields<PluginConfigSpec>& record_fields(json::Tag<PluginConfigSpec>);
const json::RecordFields<AiPluginEntrypoint>& record_fields(json::Tag<AiPluginEntrypoint>);
const json::RecordFields<AiPluginFile>& record_fields(json::Tag<AiPluginFile>);
const json::RecordFields<AiPluginManifest>& record_fields(json::Tag<AiPluginManifest>);

// Spellings are matched exactly: the tests refuse "Wasm". A kind may be written as the bare string
// or as a single-key map whose value is null, such as {"pipeline": null}.
const json::Variants<AiPluginKind>& enum_variants(json::Tag<AiPluginKind>) {
  static const json::Variants<AiPluginKind> variants{
      {"wasm", AiPluginKind::Wasm},
      {"pipeline", AiPluginKind::Pipeline},
  };
  return variants;
}

const json::Variants<PluginConfigValueKind>& enum_variants(json::Tag<PluginConfigValueKind>) {
  static const json::Variants<PluginConfigValueKind> variants{
      {"string", PluginConfigValueKind::String},
      {"bool", PluginConfigValueKind::Bool},
      {"integer", PluginConfigValueKind::Integer},
      {"secret", PluginConfigValueKind::Secret},
  };
  return variants;
}

// Reads the same table as the reader, so the name returned is always one the reader accepts for
// that value.
std::string_view to_string(AiPluginKind kind) {
  return enum_variants(json::Tag<AiPluginKind>{}).name(kind);
}

std::string_view to_string(PluginConfigValueKind kind) {
  return enum_variants(json::Tag<PluginConfigValueKind>{}).name(kind);
}

// List order is also the element order of the array form: ["i", "n", "v", "api", "d"] fills id,
// name, version, plugin_api and description in turn. The list's length is the N in "expected
// struct PluginMetadata with 5 elements". Reordering entries silently changes which array element
// lands in which member.
const json::RecordFields<PluginMetadata>& record_fields(json::Tag<PluginMetadata>) {
  static const json::RecordFields<PluginMetadata> fields{"PluginMetadata", {
      required("id", &PluginMetadata::id),
      required("name", &PluginMetadata::name),
      required("version", &PluginMetadata::version),
      required("plugin_api", &PluginMetadata::plugin_api),
      required("description", &PluginMetadata::description),
  }};
  return fields;
}

const json::RecordFields<ActionSpec>& record_fields(json::Tag<ActionSpec>) {
  // Only model_slot may be absent or null, and either gives nullopt. An action object without
  // "title" fails with "missing field `title`", and required_tools must be given even when empty.
  static const json::RecordFields<ActionSpec> fields{"ActionSpec", {
      required("id", &ActionSpec::id),
      required("title", &ActionSpec::title),
      required("description", &ActionSpec::description),
      required("input_schema", &ActionSpec::input_schema),
      required("output_schema", &ActionSpec::output_schema),
      optional("model_slot", &ActionSpec::model_slot),
      required("required_tools", &ActionSpec::required_tools),
  }};
  return fields;
}

const json::RecordFields<ModelSlotSpec>& record_fields(json::Tag<ModelSlotSpec>) {
  // required is read as a JSON boolean; a string such as "yes" is refused rather than converted.
  static const json::RecordFields<ModelSlotSpec> fields{"ModelSlotSpec", {
      required("id", &ModelSlotSpec::id),
      required("fallback", &ModelSlotSpec::fallback),
      required("required", &ModelSlotSpec::required),
  }};
  return fields;
}

// Both lists are required. A tool-requirements object with only "required" fails with "missing
// field `optional`".
const json::RecordFields<ToolRequirements>& record_fields(json::Tag<ToolRequirements>) {
  static const json::RecordFields<ToolRequirements> fields{"ToolRequirements", {
      required("required", &ToolRequirements::required),
      required("optional", &ToolRequirements::optional),
  }};
  return fields;
}

const json::RecordFields<PluginDependencyRequirements>& record_fields(
    json::Tag<PluginDependencyRequirements>) {
  // Same shape as ToolRequirements but a distinct record, so its errors name
  // PluginDependencyRequirements and its 2 elements.
  static const json::RecordFields<PluginDependencyRequirements> fields{
      "PluginDependencyRequirements", {
          required("required", &PluginDependencyRequirements::required),
          required("optional", &PluginDependencyRequirements::optional),
      }};
  return fields;
}

const json::RecordFields<PluginRequirements>& record_fields(json::Tag<PluginRequirements>) {
  // When tovik is defaulted and its key is absent, the member keeps its initializer "*". The key
  // may be left out, but a null is still refused with "expected a string".
  static const json::RecordFields<PluginRequirements> fields{"PluginRequirements", {
      defaulted("tovik", &PluginRequirements::tovik),
      required("tools", &PluginRequirements::tools),
      required("plugins", &PluginRequirements::plugins),
  }};
  return fields;
}

const json::RecordFields<PluginConfigFieldSpec>& record_fields(json::Tag<PluginConfigFieldSpec>) {
  // value_kind is an enum read through the variants table above, so an unknown name such as
  // "number" lists all four spellings in its error. default_value may be omitted, which gives
  // nullopt, as the secret setting in the tests does.
  static const json::RecordFields<PluginConfigFieldSpec> fields{"PluginConfigFieldSpec", {
      required("key", &PluginConfigFieldSpec::key),
      required("title", &PluginConfigFieldSpec::title),
      required("description", &PluginConfigFieldSpec::description),
      required("value_kind", &PluginConfigFieldSpec::value_kind),
      required("required", &PluginConfigFieldSpec::required),
      optional("default_value", &PluginConfigFieldSpec::default_value),
  }};
  return fields;
}

const json::RecordFields<PluginConfigSpec>& record_fields(json::Tag<PluginConfigSpec>) {
  // Any key may be left out, and {} reads as a default PluginConfigSpec. In the array form the
  // tests accept [null, null] but refuse [], so the two optional schemas must be written, even as
  // null, before the settings lists can be left off.
  static const json::RecordFields<PluginConfigSpec> fields{"PluginConfigSpec", {
      optional("public_schema", &PluginConfigSpec::public_schema),
      optional("secret_schema", &PluginConfigSpec::secret_schema),
      defaulted("public_settings", &PluginConfigSpec::public_settings),
      defaulted("secret_settings", &PluginConfigSpec::secret_settings),
  }};
  return fields;
}

const json::RecordFields<AiPluginEntrypoint>& record_fields(json::Tag<AiPluginEntrypoint>) {
  // All four members are optional, so {} gives an entrypoint with every member empty. wasm_abi
  // must fit int32: -2147483648 and 2147483647 read, while 2147483648 and 1.0 are refused.
  static const json::RecordFields<AiPluginEntrypoint> fields{"AiPluginEntrypoint", {
      optional("wasm", &AiPluginEntrypoint::wasm),
      optional("wasm_abi", &AiPluginEntrypoint::wasm_abi),
      optional("dev", &AiPluginEntrypoint::dev),
      optional("pipeline", &AiPluginEntrypoint::pipeline),
  }};
  return fields;
}

const json::RecordFields<AiPluginFile>& record_fields(json::Tag<AiPluginFile>) {
  // size takes the full uint64 range, from 0 to 18446744073709551615; -1 and 1.5 are refused. All
  // three members are required.
  static const json::RecordFields<AiPluginFile> fields{"AiPluginFile", {
      required("path", &AiPluginFile::path),
      required("blake3", &AiPluginFile::blake3),
      required("size", &AiPluginFile::size),
  }};
  return fields;
}

// The only record of the family that refuses keys it does not declare.
const json::RecordFields<AiPluginManifest>& record_fields(json::Tag<AiPluginManifest>) {
  // UnknownKeys::refuse makes an extra top-level key fail with "unknown field", naming the eight
  // keys in this list's order. Nested records leave it off and skip unknown keys.
  static const json::RecordFields<AiPluginManifest> fields{"AiPluginManifest", {
      required("kind", &AiPluginManifest::kind),
      required("plugin", &AiPluginManifest::plugin),
      required("actions", &AiPluginManifest::actions),
      required("model_slots", &AiPluginManifest::model_slots),
      required("requirements", &AiPluginManifest::requirements),
      required("config", &AiPluginManifest::config),
      required("entrypoint", &AiPluginManifest::entrypoint),
      required("files", &AiPluginManifest::files),
  }, json::UnknownKeys::refuse};
  return fields;
}

// Reads the text itself, so duplicate keys, trailing characters and the position reach the error
// message.
std::expected<AiPluginManifest, json::Error> parse_plugin_manifest(std::string_view text) {
  return json::from_text<AiPluginManifest>(text);
}

// Works on a value nlohmann has already built: duplicate keys are already merged, keys come in the
// object's sorted order, and errors have no position.
std::expected<AiPluginManifest, json::Error> plugin_manifest_from_value(const nlohmann::json& value) {
  return json::from_value<AiPluginManifest>(value);
}

}  // namespace plugins
