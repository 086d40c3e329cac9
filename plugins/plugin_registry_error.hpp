#pragma once

#include <string>
#include <variant>

#include <fmt/format.h>

// Why a plugin did not register. These errors have no display text of their own: they are
// shown as a dump of the variant and its fields, which is also what their formatter gives.
namespace plugins {

struct MissingRequiredTool {
  std::string tool_id;
};
struct RequiredToolUnavailable {
  std::string tool_id;
};
using ToolRequirementError = std::variant<MissingRequiredTool, RequiredToolUnavailable>;

struct InvalidPluginId {
  std::string plugin_id;
  std::string reason;
};
struct UnsupportedPluginApi {
  std::string plugin_id;
  std::string expected;
  std::string actual;
};
struct UnsupportedTovikVersion {
  std::string plugin_id;
  std::string requirement;
  std::string actual;
};
struct MissingRequiredPlugin {
  std::string plugin_id;
  std::string required_plugin_id;
};
struct InvalidActionId {
  std::string plugin_id;
  std::string action_id;  // the local id, as the manifest gives it
  std::string reason;
};
struct ToolRequirement {
  ToolRequirementError error;
};
using PluginRegistryError = std::variant<InvalidPluginId, UnsupportedPluginApi,
                                         UnsupportedTovikVersion, MissingRequiredPlugin,
                                         InvalidActionId, ToolRequirement>;

// `Variant { field: "value", ... }`, or `ToolRequirement(<inner dump>)`.
std::string dump(const ToolRequirementError& error);
std::string dump(const PluginRegistryError& error);

}  // namespace plugins

template <>
struct fmt::formatter<plugins::ToolRequirementError> : fmt::formatter<std::string> {
  auto format(const plugins::ToolRequirementError& error, format_context& ctx) const {
    return fmt::formatter<std::string>::format(plugins::dump(error), ctx);
  }
};

template <>
struct fmt::formatter<plugins::PluginRegistryError> : fmt::formatter<std::string> {
  auto format(const plugins::PluginRegistryError& error, format_context& ctx) const {
    return fmt::formatter<std::string>::format(plugins::dump(error), ctx);
  }
};
