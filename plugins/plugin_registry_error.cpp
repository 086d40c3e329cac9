/*
 * Renders each registry error as text of the form `Variant { field: "value", ... }`. dump_struct
 * builds that layout from a name and a list of fields, quoting each value with quote_for_dump. The
 * two dump overloads pick the layout per alternative through std::visit. A ToolRequirement wraps
 * the dump of its inner tool error in parentheses.
 */
#include "plugins/plugin_registry_error.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "support/text/debug_quote.hpp"

namespace plugins {

namespace {

using Field = std::pair<std::string_view, const std::string&>;

// Example: "MissingRequiredPlugin" with fields plugin_id "p" and required_plugin_id "q" gives
// `MissingRequiredPlugin { plugin_id: "p", required_plugin_id: "q" }`. The fields refer to the
// error's strings, which outlive this call.
std::string dump_struct(std::string_view variant, std::initializer_list<Field> fields) {
  // In a fmt format string, "{{" stands for a literal brace.
  std::string out = fmt::format("{} {{ ", variant);
  bool first = true;
  for (const auto& [name, value] : fields) {
    // The first flag puts separators only between fields, never before the first one.
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}: {}", name, support::text::quote_for_dump(value));
  }
  out += " }";
  return out;
}

// Merges the lambdas into one callable with an operator() for each alternative, so that std::visit
// can choose by type.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

std::string dump(const ToolRequirementError& error) {
  // Every alternative needs a matching lambda; if one is missing, the std::visit call does not
  // compile.
  return std::visit(
      Overloaded{
          [](const MissingRequiredTool& e) {
            return dump_struct("MissingRequiredTool", {{"tool_id", e.tool_id}});
          },
          [](const RequiredToolUnavailable& e) {
            return dump_struct("RequiredToolUnavailable", {{"tool_id", e.tool_id}});
          },
      },
      error);
}

std::string dump(const PluginRegistryError& error) {
  return std::visit(
      Overloaded{
          [](const InvalidPluginId& e) {
            return dump_struct("InvalidPluginId",
                               {{"plugin_id", e.plugin_id}, {"reason", e.reason}});
          },
          [](const UnsupportedPluginApi& e) {
            return dump_struct("UnsupportedPluginApi", {{"plugin_id", e.plugin_id},
                                                        {"expected", e.expected},
                                                        {"actual", e.actual}});
          },
          [](const UnsupportedTovikVersion& e) {
            return dump_struct("UnsupportedTovikVersion", {{"plugin_id", e.plugin_id},
                                                           {"requirement", e.requirement},
                                                           {"actual", e.actual}});
          },
          [](const MissingRequiredPlugin& e) {
            return dump_struct("MissingRequiredPlugin", {{"plugin_id", e.plugin_id},
                                                         {"required_plugin_id", e.required_plugin_id}});
          },
          [](const InvalidActionId& e) {
            return dump_struct("InvalidActionId", {{"plugin_id", e.plugin_id},
                                                   {"action_id", e.action_id},
                                                   {"reason", e.reason}});
          },
          [](const ToolRequirement& e) { return fmt::format("ToolRequirement({})", dump(e.error)); },
      },
      error);
}

}  // namespace plugins
