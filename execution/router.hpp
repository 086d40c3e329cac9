#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution/cli_runtime.hpp"
#include "plugins/plugin_registry.hpp"
#include "plugins/registry.hpp"

// The routing protocol: the prompt that lists the registered actions for the routing model, and
// the lenient reading of its reply back into one registered action id.
namespace execution {

inline constexpr std::string_view ROUTER_SYSTEM_PROMPT =
    "You are Tovik router. Return exactly one action id from the provided actions. Return only the "
    "action id.";
inline constexpr std::string_view ROUTED_BY_MODEL_REASON = "selected by routing model";
inline constexpr std::string_view DEBUG_RUN_ID = "debug-run-1";
inline constexpr std::string_view DEBUG_TASK_ID = "debug-task-1";

// A fresh registry for one routed call: the built-in tools, the runtime's endpoints, its routing
// and default endpoints as the model selection, and the built-in plugins.
plugins::Registry build_routing_registry(const CliRuntime& runtime);

// "ACTIONS", one line per registered action, "USER", then the text unchanged.
std::string build_router_prompt(const plugins::PluginRegistry& plugins, std::string_view text);

// The registered action id that the routing model's reply names, if any: the whole reply, its
// first non-empty line and the "action" / "action_id" strings of a JSON object reply are tried
// in turn, each first as an exact id (or an id followed by a space), then as a unique prefix.
std::optional<std::string> parse_router_reply(std::string_view reply,
                                              const plugins::PluginRegistry& plugins);

// The text without white space, quotes, backticks, commas, full stops, semicolons and braces at
// either end.
std::string normalize_route_candidate(std::string_view text);

// The ids that begin with the candidate, either as they are or with every "_audit" removed,
// so that "quorvel.generate" still finds "quorvel_audit.generate_audit".
std::vector<std::string_view> match_action_prefix(const std::vector<std::string_view>& action_ids,
                                                  std::string_view candidate);

}  // namespace execution
