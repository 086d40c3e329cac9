// A plugin's manifest: the records of the document and its two readers (JSON text, generic value).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json/error.hpp"

namespace plugins {

enum class AiPluginKind : std::uint8_t { Wasm = 0, Pipeline = 1 };

// "wasm" or "pipeline", the text that the manifest holds.
std::string_view to_string(AiPluginKind kind);

struct PluginMetadata {
  std::string id;
  std::string name;
  std::string version;
  std::string plugin_api;
  std::string description;

  bool operator==(const PluginMetadata&) const = default;
};

struct ActionSpec {
  std::string id;
  std::string title;
  std::string description;
  std::string input_schema;
  std::string output_schema;
  std::optional<std::string> model_slot;
  std::vector<std::string> required_tools;

  bool operator==(const ActionSpec&) const = default;
};

struct ModelSlotSpec {
  std::string id;
  std::string fallback;
  bool required = false;

  bool operator==(const ModelSlotSpec&) const = default;
};

struct ToolRequirements {
  std::vector<std::string> required;
  std::vector<std::string> optional;

  bool operator==(const ToolRequirements&) const = default;
};

struct PluginDependencyRequirements {
  std::vector<std::string> required;
  std::vector<std::string> optional;

  bool operator==(const PluginDependencyRequirements&) const = default;
};

struct PluginRequirements {
  std::string tovik = "*";
  ToolRequirements tools;
  PluginDependencyRequirements plugins;

  bool operator==(const PluginRequirements&) const = default;
};

enum class PluginConfigValueKind : std::uint8_t { String = 0, Bool = 1, Integer = 2, Secret = 3 };

// "string", "bool", "integer" or "secret".
std::string_view to_string(PluginConfigValueKind kind);

struct PluginConfigFieldSpec {
  std::string key;
  std::string title;
  std::string description;
  PluginConfigValueKind value_kind = PluginConfigValueKind::String;
  bool required = false;
  std::optional<std::string> default_value;

  bool operator==(const PluginConfigFieldSpec&) const = default;
};

struct PluginConfigSpec {
  std::optional<std::string> public_schema;
  std::optional<std::string> secret_schema;
  std::vector<PluginConfigFieldSpec> public_settings;
  std::vector<PluginConfigFieldSpec> secret_settings;

  bool operator==(const PluginConfigSpec&) const = default;
};

struct AiPluginEntrypoint {
  std::optional<std::string> wasm;
  std::optional<std::int32_t> wasm_abi;
  std::optional<std::string> dev;
  std::optional<std::string> pipeline;

  bool operator==(const AiPluginEntrypoint&) const = default;
};

struct AiPluginFile {
  std::string path;
  std::string blake3;
  std::uint64_t size = 0;

  bool operator==(const AiPluginFile&) const = default;
};

struct AiPluginManifest {
  AiPluginKind kind = AiPluginKind::Wasm;
  PluginMetadata plugin;
  std::vector<ActionSpec> actions;
  std::vector<ModelSlotSpec> model_slots;
  PluginRequirements requirements;
  PluginConfigSpec config;
  AiPluginEntrypoint entrypoint;
  std::vector<AiPluginFile> files;

  bool operator==(const AiPluginManifest&) const = default;
};

// Reads a manifest from JSON text: exactly one value, white space around it allowed.
// The error's display text ends with " at line {} column {}".
std::expected<AiPluginManifest, support::json::Error> parse_plugin_manifest(std::string_view text);

// Reads a manifest from an already parsed generic value; errors carry no position.
std::expected<AiPluginManifest, support::json::Error> plugin_manifest_from_value(
    const nlohmann::json& value);

}  // namespace plugins
