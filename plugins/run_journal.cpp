/*
 * Turns each run event kind into the dotted name that the kind's fmt formatter prints; the names
 * are literals, so the returned views never dangle.
 */
#include "plugins/run_journal.hpp"

namespace plugins {

// One case per enumerator and no default, so a compiler's missing-case warning can flag a new kind
// left out here; each name is the subject followed by what happened, e.g. PluginActionStarted
// gives plugin.action.started.
std::string_view to_string(RunEventKind kind) {
  switch (kind) {
    case RunEventKind::RunStarted: return "run.started";
    case RunEventKind::RunCompleted: return "run.completed";
    case RunEventKind::RunFailed: return "run.failed";
    case RunEventKind::TaskCreated: return "task.created";
    case RunEventKind::RouterStarted: return "router.started";
    case RunEventKind::RouterCompleted: return "router.completed";
    case RunEventKind::PluginActionStarted: return "plugin.action.started";
    case RunEventKind::PluginActionProgress: return "plugin.action.progress";
    case RunEventKind::PluginActionCompleted: return "plugin.action.completed";
    case RunEventKind::PluginActionFailed: return "plugin.action.failed";
    case RunEventKind::ModelRequestStarted: return "model.request.started";
    case RunEventKind::ModelResponseCompleted: return "model.response.completed";
    case RunEventKind::ToolCallStarted: return "tool.call.started";
    case RunEventKind::ToolCallCompleted: return "tool.call.completed";
    case RunEventKind::ToolCallFailed: return "tool.call.failed";
    case RunEventKind::TranscriptionStarted: return "transcription.started";
    case RunEventKind::TranscriptionCompleted: return "transcription.completed";
    case RunEventKind::TranscriptionFailed: return "transcription.failed";
    case RunEventKind::PipelineStarted: return "pipeline.started";
    case RunEventKind::PipelineStepStarted: return "pipeline.step.started";
    case RunEventKind::PipelineStepCompleted: return "pipeline.step.completed";
    case RunEventKind::PipelineCheckpointCreated: return "pipeline.checkpoint.created";
    case RunEventKind::PipelineCompleted: return "pipeline.completed";
    case RunEventKind::PipelineFailed: return "pipeline.failed";
  }
  // Reached only for a value outside the enumerators, such as a cast from an out-of-range byte.
  return "unknown";
}

}  // namespace plugins
