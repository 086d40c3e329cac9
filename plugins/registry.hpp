#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/model_endpoint.hpp"
#include "plugins/model_selection.hpp"
#include "plugins/plugin_registry.hpp"
#include "plugins/run_journal.hpp"
#include "plugins/tool_registry.hpp"

namespace plugins {

// Maps keyed by owned ids, iterated in byte order, looked up by any text view.
template <class Value>
using IdMap = std::map<std::string, Value, std::less<>>;

// Everything one routed call consults and writes. Built fresh for the call and released with
// it; a default-constructed Registry is the empty one: no entries, no events, no selection.
struct Registry {
  IdMap<RunRecord> runs;
  IdMap<TaskRecord> tasks;
  std::vector<RunEvent> events;  // append-only, in the order of the calls
  IdMap<models::ModelEndpoint> model_endpoints;
  std::optional<ModelSelection> model_selection;
  // plugin id -> model slot id -> endpoint id. Nothing fills it, so every slot resolves
  // through its fallback; the map is kept for hosts that bind slots explicitly.
  IdMap<IdMap<std::string>> slot_bindings;
  ToolRegistry tools;
  PluginRegistry plugins;

  // Endpoint store. Stores the endpoint under its id, replacing any endpoint with that id.
  void register_model_endpoint(models::ModelEndpoint endpoint);

  // The endpoint id bound to a plugin's model slot, if any (an empty bound id counts).
  std::optional<std::string_view> find_model_binding(std::string_view plugin_id,
                                                     std::string_view slot_id) const;

  // Run journal. None of these fails: a run that is not recorded only misses its status change,
  // the event is appended all the same.
  // Records the run as running with a copy of the current model selection (replacing a record
  // with that id), then appends "run.started".
  void record_run_started(std::string run_id);
  // Records the task as running (replacing a record with that id), then appends "task.created".
  void record_task_created(std::string run_id, std::string task_id);
  // Marks the run completed, then appends "run.completed".
  void record_run_completed(std::string run_id);
  // Marks the run failed, then appends "run.failed" with the message.
  void record_run_failed(std::string run_id, std::string message);

  // Status changes without an event, for steps that journal their own events.
  void set_run_status(std::string_view run_id, RunStatus status);
  void set_task_status(std::string_view task_id, RunStatus status);
};

}  // namespace plugins
