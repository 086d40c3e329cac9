#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "plugins/model_selection.hpp"

// The records of a call's run journal: runs, tasks and the append-only event list.
namespace plugins {

enum class RunEventKind : std::uint8_t {
  RunStarted,
  RunCompleted,
  RunFailed,
  TaskCreated,
  RouterStarted,
  RouterCompleted,
  PluginActionStarted,
  PluginActionProgress,
  PluginActionCompleted,
  PluginActionFailed,
  ModelRequestStarted,
  ModelResponseCompleted,
  ToolCallStarted,
  ToolCallCompleted,
  ToolCallFailed,
  TranscriptionStarted,
  TranscriptionCompleted,
  TranscriptionFailed,
  PipelineStarted,
  PipelineStepStarted,
  PipelineStepCompleted,
  PipelineCheckpointCreated,
  PipelineCompleted,
  PipelineFailed,
};

// The dotted name, as the failed-run report shows it ("run.started").
std::string_view to_string(RunEventKind kind);

struct RunEvent {
  std::string run_id;
  std::optional<std::string> task_id;
  std::optional<std::string> plugin_id;
  std::optional<std::string> action_id;  // qualified
  std::optional<std::string> model;      // endpoint id of a model call
  std::optional<std::string> tool;
  std::optional<std::string> detail;
  std::optional<std::string> message;
  RunEventKind kind = RunEventKind::RunStarted;

  bool operator==(const RunEvent&) const = default;
};

enum class RunStatus : std::uint8_t { Running, Completed, Failed };

struct RunRecord {
  std::string run_id;
  std::optional<ModelSelection> model_selection;  // copied from the Registry when the run starts
  RunStatus status = RunStatus::Running;

  bool operator==(const RunRecord&) const = default;
};

struct TaskRecord {
  std::string task_id;
  std::string run_id;
  RunStatus status = RunStatus::Running;

  bool operator==(const TaskRecord&) const = default;
};

}  // namespace plugins

template <>
struct fmt::formatter<plugins::RunEventKind> : fmt::formatter<std::string_view> {
  auto format(plugins::RunEventKind kind, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(plugins::to_string(kind), ctx);
  }
};
