/*
 * Turns a plugin manifest, plus an optional pipeline document, into a stored PluginRecord, or into
 * the first PluginRegistryError its rules produce. register_plugin checks in a fixed order: the
 * plugin id, the plugin interface id, the action ids (qualified along the way), the host version,
 * then the required plugins and the required tools. It writes to plugins_ only after every check
 * passes, so a failure leaves the registry as it was. A pipeline plugin with no declared actions
 * gets a synthesized run_pipeline action, and its steps get model slots added after the declared
 * ones. Plugins are stored in a std::map keyed by id, and the map's byte order also fixes the
 * order of find_action's scan.
 */
#include "plugins/plugin_registry.hpp"

#include <algorithm>
#include <set>

#include "support/semver/semver.hpp"
#include "support/text/white_space.hpp"

namespace plugins {

namespace {

// The exact wording ends up in InvalidPluginId and so in its dump, and the tests compare that text
// verbatim.
constexpr std::string_view plugin_id_reason =
    "plugin id must use lowercase letters, digits, '_' or '-' and must not contain dots";
constexpr std::string_view action_id_reason =
    "action id must be a local suffix using lowercase letters, digits, '_' or '-'";
// The tool that the synthesized run_pipeline action lists as required.
constexpr std::string_view model_chat_tool_id = "tovik.model.chat.v1";
// The fallback given to each slot that a pipeline step adds.
constexpr std::string_view default_model_fallback = "tovik.default";

// Plugin ids and local action ids share one alphabet; without dots, the text before the
// first dot of a qualified action id is always its plugin id.
bool is_local_id(std::string_view id) {
  // The check goes byte by byte, so an empty id fails and so does any non-ASCII text, because no
  // byte of a multi-byte character falls in these ranges.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The one action of a pipeline plugin that declares none.
ActionSpec run_pipeline_action(std::string_view plugin_id) {
  // The schema ids are built from the plugin id: "quorvel_systems" gives
  // "quorvel_systems.pipeline.input.v1". The id stays local here and is qualified later with the
  // rest.
  return {
      .id = "run_pipeline",
      .title = "Run pipeline",
      .description = "Run this pipeline-only plugin from its packaged pipeline.json and skills.",
      .input_schema = fmt::format("{}.pipeline.input.v1", plugin_id),
      .output_schema = fmt::format("{}.pipeline.output.v1", plugin_id),
      .model_slot = std::nullopt,
      .required_tools = {std::string(model_chat_tool_id)},
  };
}

// Every step runs through a model slot: a blank slot name becomes the step id, and each slot
// name not declared yet is added after the declared ones.
std::vector<ModelSlotSpec> add_step_model_slots(std::vector<ModelSlotSpec> slots,
                                                AiPluginPipeline& pipeline) {
  // Holds the slot names already present, so each step adds a given name at most once.
  std::set<std::string, std::less<>> known;
  for (const ModelSlotSpec& slot : slots) known.insert(slot.id);
  for (AiPluginPipelineStep& step : pipeline.steps) {
    // The step is changed in place, so the stored pipeline keeps the filled-in name. Trimming only
    // decides blankness: " x " is not blank and stays " x ".
    if (support::text::trim_white_space(step.model_slot).empty()) step.model_slot = step.id;
    // Example: declared {main}, step slots shared, shared, main and blank (step s3). Only the
    // first "shared" and "s3" are appended, giving {main, shared, s3}.
    if (known.insert(step.model_slot).second) {
      slots.push_back({.id = step.model_slot,
                       .fallback = std::string(default_model_fallback),
                       .required = true});
    }
  }
  return slots;
}

// Only tools.required is checked, in listed order, and the first failure is returned. Optional
// tools and each action's required_tools are not checked here.
std::expected<void, PluginRegistryError> check_required_tools(
    const ToolRequirements& tools, const ToolRegistry& available_tools) {
  for (const std::string& tool_id : tools.required) {
    const ToolDescriptor* tool = available_tools.find(tool_id);
    // A null result means the id was never registered; a registered but unavailable tool gets the
    // other error.
    if (tool == nullptr) return std::unexpected(ToolRequirement{MissingRequiredTool{tool_id}});
    if (!tool->available) {
      return std::unexpected(ToolRequirement{RequiredToolUnavailable{tool_id}});
    }
  }
  return {};
}

}  // namespace

std::expected<void, PluginRegistryError> validate_plugin_id(std::string_view plugin_id) {
  if (is_local_id(plugin_id)) return {};
  return std::unexpected(InvalidPluginId{std::string(plugin_id), std::string(plugin_id_reason)});
}

// Takes the actions by value and returns them qualified. It stops at the first bad local id, and
// that id is reported before it is rewritten. Duplicate ids are allowed.
std::expected<std::vector<ActionSpec>, PluginRegistryError> qualify_action_ids(
    std::string_view plugin_id, std::vector<ActionSpec> actions) {
  for (ActionSpec& action : actions) {
    if (!is_local_id(action.id)) {
      return std::unexpected(
          InvalidActionId{std::string(plugin_id), action.id, std::string(action_id_reason)});
    }
    // "generate_audit" in plugin "quorvel_audit" becomes "quorvel_audit.generate_audit".
    action.id = fmt::format("{}.{}", plugin_id, action.id);
  }
  return actions;
}

std::expected<void, PluginRegistryError> check_plugin_requirements(
    const PluginRegistry& registry, std::string_view plugin_id,
    const PluginRequirements& requirements) {
  // A host version that fails to parse, a requirement that fails to parse, and a requirement that
  // does not match all give the same error. For example, "" and "^0.2" both fail against 0.1.0.
  const auto host = support::semver::Version::parse(HOST_VERSION);
  const auto requirement = support::semver::VersionReq::parse(requirements.tovik);
  if (!host || !requirement || !requirement->matches(*host)) {
    return std::unexpected(UnsupportedTovikVersion{
        std::string(plugin_id), requirements.tovik, std::string(HOST_VERSION)});
  }
  // Only plugins already in this registry count, so a dependency must be registered first. The
  // first absent one in list order is named.
  for (const std::string& required : requirements.plugins.required) {
    if (registry.find(required) == nullptr) {
      return std::unexpected(MissingRequiredPlugin{std::string(plugin_id), required});
    }
  }
  return {};
}

std::expected<const PluginRecord*, PluginRegistryError> PluginRegistry::register_plugin(
    const AiPluginManifest& manifest, std::optional<AiPluginPipeline> pipeline,
    const ToolRegistry& available_tools) {
  const std::string& plugin_id = manifest.plugin.id;
  // The id is checked before anything else, so a bad id is reported even when the interface id is
  // also wrong.
  if (auto valid = validate_plugin_id(plugin_id); !valid) return std::unexpected(valid.error());
  // An exact, case-sensitive comparison: "Tovik.plugin.v1" is refused.
  if (manifest.plugin.plugin_api != PLUGIN_API_ID) {
    return std::unexpected(UnsupportedPluginApi{plugin_id, std::string(PLUGIN_API_ID),
                                                manifest.plugin.plugin_api});
  }

  // A kind "wasm" plugin keeps no pipeline, whatever it was given.
  if (manifest.kind != AiPluginKind::Pipeline) pipeline.reset();

  // This is a copy, because the manifest is const and its ids are about to be rewritten.
  std::vector<ActionSpec> actions = manifest.actions;
  // The action is synthesized only when nothing is declared and a pipeline survived the kind
  // check. A pipeline kind without a document therefore ends up with no actions.
  if (actions.empty() && pipeline) actions.push_back(run_pipeline_action(plugin_id));
  // This runs before the requirement checks, so a bad action id is reported ahead of an unmet
  // version.
  auto qualified = qualify_action_ids(plugin_id, std::move(actions));
  if (!qualified) return std::unexpected(qualified.error());

  // Only the local pipeline copy and the slot list change, and both are moved into the record
  // below.
  std::vector<ModelSlotSpec> model_slots =
      pipeline ? add_step_model_slots(manifest.model_slots, *pipeline) : manifest.model_slots;

  if (auto met = check_plugin_requirements(*this, plugin_id, manifest.requirements); !met) {
    return std::unexpected(met.error());
  }
  if (auto met = check_required_tools(manifest.requirements.tools, available_tools); !met) {
    return std::unexpected(met.error());
  }

  PluginRecord record{
      .plugin = manifest.plugin,
      .actions = std::move(*qualified),
      .model_slots = std::move(model_slots),
      .requirements = manifest.requirements,
      .config = manifest.config,
      .pipeline = std::move(pipeline),
  };
  // insert_or_assign overwrites an existing entry under the same id. std::map does not move its
  // elements, so the pointer stays valid while other plugins are added; re-registering the same id
  // changes the record it points to.
  const auto stored = plugins_.insert_or_assign(plugin_id, std::move(record)).first;
  return &stored->second;
}

// A linear scan over every action of every plugin. Because the match is exact, duplicate qualified
// ids resolve to the first one in declaration order.
std::optional<FoundAction> PluginRegistry::find_action(std::string_view action_id) const {
  for (const auto& [plugin_id, record] : plugins_) {
    for (const ActionSpec& action : record.actions) {
      if (action.id == action_id) return FoundAction{record, action};
    }
  }
  return std::nullopt;
}

// The transparent comparator lets a string_view look up the map without building a std::string.
const PluginRecord* PluginRegistry::find(std::string_view plugin_id) const {
  const auto found = plugins_.find(plugin_id);
  return found == plugins_.end() ? nullptr : &found->second;
}

}  // namespace plugins
