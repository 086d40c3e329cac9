#pragma once

#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "execution/execution_error.hpp"
#include "execution/execution_input.hpp"
#include "execution/model_slot.hpp"
#include "execution/plugin_action.hpp"
#include "execution/routed_action.hpp"
#include "execution/transcriber.hpp"
#include "models/chat.hpp"
#include "plugins/registry.hpp"

// Runs one routed request as a run with one task under the registry's journal.
namespace execution {

struct ExecutionRequest {
  std::string run_id;
  std::string task_id;
  ExecutionInput input;
  RouteRequest route;
  const Transcriber* transcriber = nullptr;  // borrowed; null when audio cannot be transcribed
};

// A successful run: what ran, and the action's reply.
struct ExecutionOutput {
  std::string run_id;
  std::string task_id;
  std::string plugin_id;
  std::string plugin_name;
  std::string plugin_description;
  std::string action_id;
  std::string action_title;
  std::string action_description;
  std::string reason;
  std::optional<ModelSlotRef> model_slot;
  std::string model;  // the endpoint that gave the action's reply
  std::optional<models::ChatResponse> response;

  bool operator==(const ExecutionOutput&) const = default;
};

using ExecutionResult = std::expected<ExecutionOutput, ExecutionError>;

// Records the run and its task, transcribes audio input, resolves the route and hands the
// plugin action to `executor`. Every step journals its events; every failure marks the task and
// the run failed and ends the journal with "run.failed" before the error is returned.
// The registry and the executor are borrowed until the operation completes.
asio::awaitable<ExecutionResult> execute_route(plugins::Registry& registry,
                                               const PluginActionExecutor& executor,
                                               ExecutionRequest request);

// The part of execute_route after the route resolved, from "router.completed" on: refuses
// targets other than plugin actions, finds the action again and runs it. The run and the task
// must already be recorded; `text` is the run's text.
asio::awaitable<ExecutionResult> run_routed_action(plugins::Registry& registry,
                                                   const PluginActionExecutor& executor, std::string run_id,
                                                   std::string task_id, std::string text, RoutedAction routed);

}  // namespace execution
