#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/pipeline_document.hpp"
#include "plugins/plugin_manifest.hpp"
#include "plugins/plugin_registry_error.hpp"
#include "plugins/tool_registry.hpp"

namespace plugins {

inline constexpr std::string_view PLUGIN_API_ID = "tovik.plugin.v1";
inline constexpr std::string_view HOST_VERSION = "0.1.0";

// A registered plugin: what the host keeps of its manifest. Action ids are qualified
// ("{plugin id}.{local id}"), and a pipeline plugin's steps have added their model slots.
struct PluginRecord {
  PluginMetadata plugin;
  std::vector<ActionSpec> actions;
  std::vector<ModelSlotSpec> model_slots;
  PluginRequirements requirements;
  PluginConfigSpec config;
  std::optional<AiPluginPipeline> pipeline;  // only for a pipeline plugin given its document

  bool operator==(const PluginRecord&) const = default;
};

struct FoundAction {
  const PluginRecord& plugin;
  const ActionSpec& action;
};

// Registered plugins by id, iterated in byte order of the ids.
class PluginRegistry {
 public:
  using Map = std::map<std::string, PluginRecord, std::less<>>;

  // Checks the manifest against the id rules, the plugin interface, the host version and the
  // plugins and tools it requires, then stores its record, replacing one under the same id.
  // On failure the registry is unchanged. The result is never null.
  // (Named so because `register` is reserved in C++.)
  std::expected<const PluginRecord*, PluginRegistryError> register_plugin(
      const AiPluginManifest& manifest, std::optional<AiPluginPipeline> pipeline,
      const ToolRegistry& available_tools);

  // The first action, in plugin id order and then declaration order, whose qualified id is
  // exactly `action_id`.
  std::optional<FoundAction> find_action(std::string_view action_id) const;

  const PluginRecord* find(std::string_view plugin_id) const;

  std::size_t size() const { return plugins_.size(); }
  bool empty() const { return plugins_.empty(); }
  Map::const_iterator begin() const { return plugins_.begin(); }
  Map::const_iterator end() const { return plugins_.end(); }

 private:
  Map plugins_;
};

// The steps of registration that can fail, in the order in which it runs them.
std::expected<void, PluginRegistryError> validate_plugin_id(std::string_view plugin_id);
std::expected<std::vector<ActionSpec>, PluginRegistryError> qualify_action_ids(
    std::string_view plugin_id, std::vector<ActionSpec> actions);
std::expected<void, PluginRegistryError> check_plugin_requirements(
    const PluginRegistry& registry, std::string_view plugin_id,
    const PluginRequirements& requirements);

}  // namespace plugins
