#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "execution/execution_error.hpp"
#include "execution/model_slot.hpp"
#include "plugins/plugin_registry.hpp"

// A route chosen for a request and what it resolves to among the registered plugins.
namespace execution {

struct RouteRequest {
  std::string action_id;  // qualified: "{plugin id}.{local action id}"; not checked by the caller
  std::string reason;     // carried into the journal and the action request

  bool operator==(const RouteRequest&) const = default;
};

// What a resolved route points at. Only plugin actions can be run; the other two targets are
// refused by the executor of routes.
struct PluginAction {
  std::string plugin_id;
  std::string action_id;
  bool operator==(const PluginAction&) const = default;
};
struct DirectModel {
  bool operator==(const DirectModel&) const = default;
};
struct Tool {
  std::string tool_id;
  bool operator==(const Tool&) const = default;
};
using RouteTarget = std::variant<PluginAction, DirectModel, Tool>;

// A route resolved against the registered action: copies of the action's fields, the route's
// reason and the model slot that the action names.
struct RoutedAction {
  std::string action_id;
  std::string title;
  std::string description;
  std::string input_schema;
  std::string output_schema;
  std::vector<std::string> required_tools;
  std::optional<std::string> model_slot_id;
  std::string reason;
  std::optional<ModelSlotRef> model_slot;
  RouteTarget target;

  bool operator==(const RoutedAction&) const = default;
};

// Fails when the text is only white space, when no plugin declares the action, or when the
// action names a model slot that its plugin does not declare.
std::expected<RoutedAction, RouteError> resolve_routed_action(const RouteRequest& route,
                                                              std::string_view text,
                                                              const plugins::PluginRegistry& plugins);

}  // namespace execution
