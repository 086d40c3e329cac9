/*
 * Drives one request through a run's life: it records the run and its task, turns audio into text
 * through an optional transcriber, resolves the route, and hands a resolved plugin action to the
 * executor. Each step appends events to registry.events in a fixed order: run.started,
 * task.created, transcription events when audio came in, router.started, router.completed,
 * plugin.action.started, then whatever the executor journals, and finally plugin.action.completed
 * and the run's completion. Every failure goes through fail_run, which marks the task and the run
 * failed. run_routed_action can also be entered directly once the run, the task and router.started
 * are already recorded.
 */
#include "execution/execute_route.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "support/text/utf8.hpp"

namespace execution {

namespace {

using plugins::RunEventKind;
using plugins::RunStatus;

// Only run, task and kind are set; plugin, action, model and message stay default-constructed
// unless the caller fills them, and the expected journals in the tests compare against exactly
// that.
plugins::RunEvent task_event(RunEventKind kind, const std::string& run_id, const std::string& task_id) {
  plugins::RunEvent event;
  event.run_id = run_id;
  event.task_id = task_id;
  event.kind = kind;
  return event;
}

// Marks the task and the run failed and closes the journal of the run with "run.failed".
void fail_run(plugins::Registry& registry, const std::string& run_id, const std::string& task_id,
              std::string message) {
  // The task status is set first, then the run's failure. The failure reports show run.failed as
  // the journal's last line, so any event meant to come before it must be pushed before this call.
  registry.set_task_status(task_id, RunStatus::Failed);
  registry.record_run_failed(run_id, std::move(message));
}

// Unicode scalar values; an invalid sequence counts as the one character it decodes to.
std::size_t count_characters(std::string_view text) {
  // Each step moves forward by the decoded sequence's byte length and counts one. For "héllo",
  // which is six bytes, the é takes a single two-byte step, so the count is 5 and the journal
  // reads text_length=5.
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < text.size(); ++count) {
    offset += support::text::decode_utf8_step(text, offset).length;
  }
  return count;
}

// The transcript of an audio input, journalled between "transcription.started" and
// "transcription.completed" (or ".failed", which also fails the run).
asio::awaitable<std::expected<std::string, ExecutionError>> transcribe(
    plugins::Registry& registry, const std::string& run_id, const std::string& task_id,
    const AudioInput& audio, const Transcriber* transcriber) {
  plugins::RunEvent started = task_event(RunEventKind::TranscriptionStarted, run_id, task_id);
  // The format is journalled before the transcriber is consulted, so even a missing transcriber
  // leaves transcription.started with format=wav in the journal.
  started.message = fmt::format("format={}", to_string(audio.format));
  registry.events.push_back(std::move(started));

  // Starts as the not-configured error, so a null transcriber falls straight through to the
  // failure branch with no call made.
  std::expected<std::string, ExecutionError> text =
      std::unexpected(TranscriptionNotConfigured{audio.format});
  if (transcriber != nullptr) {
    TranscriptionResult transcript = co_await transcriber->transcribe(audio);
    if (transcript) {
      text = std::move(transcript->text);
    } else {
      // The transcriber's own message is kept and later shown as "transcription provider failed:
      // <message>".
      text = std::unexpected(TranscriptionFailed{std::move(transcript.error())});
    }
  }

  // On failure, transcription.failed and run.failed carry the same text, and the error goes back
  // to execute_route, which returns it without reaching the router.
  if (!text) {
    const std::string message = to_string(text.error());
    plugins::RunEvent failed = task_event(RunEventKind::TranscriptionFailed, run_id, task_id);
    failed.message = message;
    registry.events.push_back(std::move(failed));
    fail_run(registry, run_id, task_id, message);
    co_return text;
  }

  plugins::RunEvent completed = task_event(RunEventKind::TranscriptionCompleted, run_id, task_id);
  // Counts characters, not bytes, so multibyte letters do not inflate the reported length.
  completed.message = fmt::format("text_length={}", count_characters(*text));
  registry.events.push_back(std::move(completed));
  co_return text;
}

plugins::RunEvent action_event(RunEventKind kind, const std::string& run_id, const std::string& task_id,
                               const std::string& plugin_id, const std::string& action_id) {
  plugins::RunEvent event = task_event(kind, run_id, task_id);
  event.plugin_id = plugin_id;
  event.action_id = action_id;
  return event;
}

// Copies the plugin's and the action's descriptive fields and the routing decision into one
// request. Only the text is moved in, so the routed value and the registry records stay intact.
PluginActionRequest action_request(const std::string& run_id, const std::string& task_id,
                                   std::string text, const plugins::PluginRecord& plugin,
                                   const plugins::ActionSpec& action, const RoutedAction& routed) {
  return {
      .run_id = run_id,
      .task_id = task_id,
      .input = std::move(text),
      .plugin_id = plugin.plugin.id,
      .plugin_name = plugin.plugin.name,
      .plugin_description = plugin.plugin.description,
      .action_id = action.id,
      .action_title = action.title,
      .action_description = action.description,
      .input_schema = action.input_schema,
      .output_schema = action.output_schema,
      .reason = routed.reason,
      .model_slot = routed.model_slot,
  };
}

// Consumes the request and the reply, moving the identifying fields into the result; the input and
// the schemas are not carried over.
ExecutionOutput execution_output(PluginActionRequest request, ModelReply reply) {
  return {
      .run_id = std::move(request.run_id),
      .task_id = std::move(request.task_id),
      .plugin_id = std::move(request.plugin_id),
      .plugin_name = std::move(request.plugin_name),
      .plugin_description = std::move(request.plugin_description),
      .action_id = std::move(request.action_id),
      .action_title = std::move(request.action_title),
      .action_description = std::move(request.action_description),
      .reason = std::move(request.reason),
      .model_slot = std::move(request.model_slot),
      .model = std::move(reply.model),
      .response = std::move(reply.response),
  };
}

}  // namespace

asio::awaitable<ExecutionResult> execute_route(plugins::Registry& registry,
                                               const PluginActionExecutor& executor,
                                               ExecutionRequest request) {
  const std::string& run_id = request.run_id;
  const std::string& task_id = request.task_id;
  // Recording the run and its task first means every later failure, even a failed transcription,
  // has a run and a task to mark failed.
  registry.record_run_started(run_id);
  registry.record_task_created(run_id, task_id);

  std::string text;
  // Audio is transcribed; any other input is read as TextInput, and its text is used unchanged,
  // leading and trailing white space included.
  if (const auto* audio = std::get_if<AudioInput>(&request.input)) {
    auto transcript = co_await transcribe(registry, run_id, task_id, *audio, request.transcriber);
    if (!transcript) co_return std::unexpected(std::move(transcript.error()));
    text = std::move(*transcript);
  } else {
    text = std::move(std::get<TextInput>(request.input).text);
  }

  // router.started is pushed before resolution, so a route error journals router.started followed
  // directly by run.failed, with no router.completed.
  registry.events.push_back(task_event(RunEventKind::RouterStarted, run_id, task_id));
  auto routed = resolve_routed_action(request.route, text, registry.plugins);
  if (!routed) {
    fail_run(registry, run_id, task_id, to_string(routed.error()));
    // The route error is wrapped in RouteFailure, whose display text is the route error's own, for
    // example "route input is empty".
    co_return std::unexpected(RouteFailure{std::move(routed.error())});
  }
  co_return co_await run_routed_action(registry, executor, run_id, task_id, std::move(text),
                                       std::move(*routed));
}

asio::awaitable<ExecutionResult> run_routed_action(plugins::Registry& registry,
                                                   const PluginActionExecutor& executor, std::string run_id,
                                                   std::string task_id, std::string text, RoutedAction routed) {
  // router.completed records the chosen action and uses the routing reason as its message, for
  // example "selected by routing model".
  plugins::RunEvent completed = task_event(RunEventKind::RouterCompleted, run_id, task_id);
  completed.action_id = routed.action_id;
  completed.message = routed.reason;
  registry.events.push_back(std::move(completed));

  // Direct-model and tool targets are refused before plugin.action.started is journalled. The
  // journal message differs from the returned error, which for a tool reads "tool:<id>".
  if (std::holds_alternative<DirectModel>(routed.target)) {
    fail_run(registry, run_id, task_id, "direct model routes are not executable yet");
    co_return std::unexpected(UnsupportedRouteTarget{"direct_model"});
  }
  if (const auto* tool = std::get_if<Tool>(&routed.target)) {
    fail_run(registry, run_id, task_id, fmt::format("tool routes are not executable yet: {}", tool->tool_id));
    co_return std::unexpected(UnsupportedRouteTarget{fmt::format("tool:{}", tool->tool_id)});
  }
  const auto& target = std::get<PluginAction>(routed.target);

  registry.events.push_back(
      action_event(RunEventKind::PluginActionStarted, run_id, task_id, target.plugin_id, target.action_id));
  // The plugin is looked up again by the target's id instead of being taken from the routing
  // result. plugin.action.started is already journalled, so a missing plugin or action shows that
  // event followed by run.failed.
  const plugins::PluginRecord* plugin = registry.plugins.find(target.plugin_id);
  if (plugin == nullptr) {
    fail_run(registry, run_id, task_id, "routed plugin is missing from registry");
    co_return std::unexpected(RoutedActionMissing{target.plugin_id, target.action_id});
  }
  // Matches the action by id through a projection onto ActionSpec::id. A plugin that exists but
  // lacks the action fails with the same RoutedActionMissing error.
  const auto action = std::ranges::find(plugin->actions, target.action_id, &plugins::ActionSpec::id);
  if (action == plugin->actions.end()) {
    fail_run(registry, run_id, task_id, "routed action is missing from registry");
    co_return std::unexpected(RoutedActionMissing{target.plugin_id, target.action_id});
  }

  PluginActionRequest request = action_request(run_id, task_id, std::move(text), *plugin, *action, routed);
  // The executor receives the registry, so it can journal its own model events between
  // plugin.action.started and the outcome below.
  ActionResult reply = co_await executor.execute(registry, request);
  if (!reply) {
    const std::string message = to_string(reply.error());
    plugins::RunEvent failed = action_event(RunEventKind::PluginActionFailed, run_id, task_id,
                                            request.plugin_id, request.action_id);
    failed.message = message;
    registry.events.push_back(std::move(failed));
    fail_run(registry, run_id, task_id, message);
    // The executor's error is returned as it is, not wrapped, so for example an
    // UnknownModelFallback from the action comes back unchanged.
    co_return std::unexpected(std::move(reply.error()));
  }

  plugins::RunEvent done = action_event(RunEventKind::PluginActionCompleted, run_id, task_id,
                                        request.plugin_id, request.action_id);
  done.message = "plugin action completed";
  registry.events.push_back(std::move(done));
  // On success the task is marked completed before the run, in the same order fail_run uses for
  // failure.
  registry.set_task_status(task_id, RunStatus::Completed);
  registry.record_run_completed(run_id);
  co_return execution_output(std::move(request), std::move(*reply));
}

}  // namespace execution
