/*
 * Keeps the host's model endpoints, the slot bindings per plugin, and the run and task records.
 * Each recorded lifecycle change is also appended to an event log. The record_* methods update a
 * record and then append one RunEvent built by run_event, so the log follows the order of calls.
 * Status updates look the record up by id and change nothing when it is absent.
 */
#include "plugins/registry.hpp"

#include <utility>

namespace plugins {

namespace {

RunEvent run_event(RunEventKind kind, std::string run_id) {
  RunEvent event;
  event.run_id = std::move(run_id);
  event.kind = kind;
  return event;
}

}  // namespace

void Registry::register_model_endpoint(models::ModelEndpoint endpoint) {
  // The id is copied first because the arguments of insert_or_assign may be evaluated in any
  // order, and endpoint is moved into the same call.
  std::string id = endpoint.id;
  model_endpoints.insert_or_assign(std::move(id), std::move(endpoint));
}

// A two-level lookup, plugin then slot; an unknown plugin and an unknown slot both give nullopt.
std::optional<std::string_view> Registry::find_model_binding(std::string_view plugin_id,
                                                             std::string_view slot_id) const {
  const auto plugin = slot_bindings.find(plugin_id);
  if (plugin == slot_bindings.end()) return std::nullopt;
  const auto slot = plugin->second.find(slot_id);
  if (slot == plugin->second.end()) return std::nullopt;
  return slot->second;
}

void Registry::record_run_started(std::string run_id) {
  // insert_or_assign replaces a run with the same id and resets it to Running. The registry's
  // current model_selection is stored with the run. This step reads run_id before the move below
  // empties it.
  runs.insert_or_assign(run_id, RunRecord{.run_id = run_id,
                                          .model_selection = model_selection,
                                          .status = RunStatus::Running});
  events.push_back(run_event(RunEventKind::RunStarted, std::move(run_id)));
}

void Registry::record_task_created(std::string run_id, std::string task_id) {
  // Neither run_id nor the run's existence is checked; the task is stored as Running under its own
  // id.
  tasks.insert_or_assign(task_id, TaskRecord{.task_id = task_id, .run_id = run_id,
                                             .status = RunStatus::Running});
  RunEvent event = run_event(RunEventKind::TaskCreated, std::move(run_id));
  event.task_id = std::move(task_id);
  events.push_back(std::move(event));
}

void Registry::record_run_completed(std::string run_id) {
  // An unknown run id leaves the records unchanged, but the RunCompleted event is still appended.
  set_run_status(run_id, RunStatus::Completed);
  events.push_back(run_event(RunEventKind::RunCompleted, std::move(run_id)));
}

void Registry::record_run_failed(std::string run_id, std::string message) {
  // As with completion, the status change is skipped for an unknown run, while the RunFailed event
  // keeps the message.
  set_run_status(run_id, RunStatus::Failed);
  RunEvent event = run_event(RunEventKind::RunFailed, std::move(run_id));
  event.message = std::move(message);
  events.push_back(std::move(event));
}

void Registry::set_run_status(std::string_view run_id, RunStatus status) {
  if (const auto run = runs.find(run_id); run != runs.end()) run->second.status = status;
}

void Registry::set_task_status(std::string_view task_id, RunStatus status) {
  if (const auto task = tasks.find(task_id); task != tasks.end()) task->second.status = status;
}

}  // namespace plugins
