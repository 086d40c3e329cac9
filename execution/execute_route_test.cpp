/*
 * Tests execute_route and run_routed_action against a registry from build_routing_registry and a
 * scripted model runtime. After each run they compare the whole journal in registry.events and the
 * run and task statuses. A stub executor makes one model call through the action's slot and can
 * swap a successful reply for a chosen error, and a stub transcriber returns a fixed result.
 * Failure cases are checked through render_failed_run, whose report lists status, error and every
 * journalled event, so each case pins both the returned error and the event order. The last two
 * tests cover that renderer alone, including how it escapes control and unusual characters.
 */
#include "execution/execute_route.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "execution/execution_test_support.hpp"
#include "execution/failed_run.hpp"
#include "execution/router.hpp"
#include "support/async/runtime.hpp"

namespace execution {
namespace {

using plugins::Registry;
using plugins::RunEvent;
using plugins::RunEventKind;
using plugins::RunStatus;
using testing::ScriptedProvider;

constexpr std::string_view audit_action = "quorvel_audit.generate_audit";

// Calls the model once through the action's slot with the run's text, then fails with
// `failure` when one is set.
class OneCallExecutor final : public PluginActionExecutor {
 public:
  OneCallExecutor(const models::ModelProviders& providers, std::optional<ExecutionError> failure = std::nullopt)
      : providers_(providers), failure_(std::move(failure)) {}

  asio::awaitable<ActionResult> execute(Registry& registry, const PluginActionRequest& request) const override {
    // Every request is kept in received, which is mutable because execute is const; the tests
    // expect exactly one per run.
    received.push_back(request);
    // Sends one user message holding the run's text, with plain text format and a 16-token cap.
    // The scripted model echoes the text, so the reply shows what the action received.
    const models::ChatRequest chat{.messages = {{models::ChatRole::User, request.input}},
                                   .response_format = models::TextFormat{},
                                   .max_output_tokens = 16};
    // chat_with_model_slot journals model.request.started and model.response.completed. value()
    // needs the request to carry a model slot, which the audit action's routes do.
    ActionResult reply = co_await chat_with_model_slot(registry, providers_, request.run_id, request.task_id,
                                                       request.plugin_id, request.action_id,
                                                       request.model_slot.value(), chat);
    // The failure replaces only a successful reply, so the model's events are already journalled.
    // A failed model call is returned unchanged even when failure_ is set.
    if (reply && failure_) co_return std::unexpected(*failure_);
    co_return reply;
  }

  mutable std::vector<PluginActionRequest> received;

 private:
  const models::ModelProviders& providers_;
  std::optional<ExecutionError> failure_;
};

class FixedTranscriber final : public Transcriber {
 public:
  explicit FixedTranscriber(TranscriptionResult result) : result_(std::move(result)) {}
  // Returns the same stored result on every call and ignores the audio, so each test picks success
  // or failure when it builds the transcriber.
  asio::awaitable<TranscriptionResult> transcribe(const AudioInput&) const override { co_return result_; }

 private:
  TranscriptionResult result_;
};

// The model fails for the text "fail the model" and echoes everything else.
models::ChatResult answer(const models::ModelEndpoint& endpoint, const models::ChatRequest& request) {
  // Only the last message is checked; the text "fail the model" yields a ProviderFailed, which is
  // shown as "model provider failed: timeout".
  if (request.messages.back().content == "fail the model") {
    return std::unexpected(models::ProviderFailed{"timeout"});
  }
  // Echoed replies read "<endpoint> says: <text>", for example "writer says: héllo".
  return testing::echo_answer(endpoint, request);
}

// Builds an expected RunEvent. run_id is always "run-1", each setter fills one field and returns
// *this for chaining, and .value takes the finished event. Events built without task() have no
// task id, as run.started and run.completed must.
struct Event {
  RunEvent value;
  explicit Event(RunEventKind kind) {
    value.run_id = "run-1";
    value.kind = kind;
  }
  // The comma operator assigns the field and then yields *this.
  Event& task() { return value.task_id = "task-1", *this; }
  Event& plugin(std::string id) { return value.plugin_id = std::move(id), *this; }
  Event& action(std::string_view id) { return value.action_id = std::string(id), *this; }
  Event& model(std::string id) { return value.model = std::move(id), *this; }
  Event& message(std::string text) { return value.message = std::move(text), *this; }
};

// Every request uses run-1, task-1 and the same routing reason, so the expected journals can
// hard-code those ids.
ExecutionRequest request(ExecutionInput input, std::string_view action_id, const Transcriber* transcriber = nullptr) {
  return {.run_id = "run-1",
          .task_id = "task-1",
          .input = std::move(input),
          .route = {.action_id = std::string(action_id), .reason = std::string(ROUTED_BY_MODEL_REASON)},
          .transcriber = transcriber};
}

AudioInput wav_audio() {
  // Three placeholder bytes at 16000 Hz; they are never decoded, because the transcriber is either
  // fixed or absent.
  return {.bytes = {1, 2, 3}, .language = std::nullopt, .sample_rate_hz = 16000, .format = AudioFormat::Wav};
}

class ExecuteRouteTest : public ::testing::Test {
 protected:
  // Each test gets a scripted runtime that answers with answer, and an async runtime whose
  // block_on runs a coroutine to completion.
  testing::ScriptedRuntime scripted = testing::scripted_runtime(answer);
  support::async::Runtime async{1};
};

TEST_F(ExecuteRouteTest, SuccessfulRunJournalsEveryStep) {
  // Both cases share one transcriber; the text case never calls it, because only AudioInput is
  // transcribed.
  const FixedTranscriber transcriber(Transcript{.text = "héllo", .language = "fr"});
  struct Case {
    std::string name;
    ExecutionInput input;
    std::vector<RunEvent> transcription_events;
    std::string text;  // what the action and the model see
  };
  // The text case keeps its surrounding white space all the way to the model. The audio case adds
  // the two transcription events and replaces the input with the transcript.
  const Case cases[] = {
      {"text", TextInput{.text = " an offer \n", .language = "en"}, {}, " an offer \n"},
      {"audio",
       wav_audio(),
       {Event(RunEventKind::TranscriptionStarted).task().message("format=wav").value,
        Event(RunEventKind::TranscriptionCompleted).task().message("text_length=5").value},
       "héllo"},
  };
  for (const Case& c : cases) {
    // A fresh registry per case keeps the journals and the statuses of the cases apart.
    Registry registry = build_routing_registry(scripted.runtime);
    const OneCallExecutor executor(scripted.runtime.providers);
    const ExecutionResult output =
        async.block_on(execute_route(registry, executor, request(c.input, audit_action, &transcriber)));
    ASSERT_TRUE(output.has_value()) << c.name << ": " << to_string(output.error());

    // The expected journal is run.started without a task id, then task.created, any transcription
    // events, the routing, action and model events, and finally run.completed.
    std::vector<RunEvent> expected{Event(RunEventKind::RunStarted).value,
                                   Event(RunEventKind::TaskCreated).task().value};
    expected.insert(expected.end(), c.transcription_events.begin(), c.transcription_events.end());
    // Model events name the endpoint "writer" and carry the slot id "audit_generation" as their
    // message.
    const auto model_event = [](RunEventKind kind) {
      return Event(kind).task().plugin("quorvel_audit").action(audit_action).model("writer").message("audit_generation").value;
    };
    for (RunEvent event : {
             Event(RunEventKind::RouterStarted).task().value,
             Event(RunEventKind::RouterCompleted).task().action(audit_action).message("selected by routing model").value,
             Event(RunEventKind::PluginActionStarted).task().plugin("quorvel_audit").action(audit_action).value,
             model_event(RunEventKind::ModelRequestStarted),
             model_event(RunEventKind::ModelResponseCompleted),
             Event(RunEventKind::PluginActionCompleted).task().plugin("quorvel_audit").action(audit_action)
                 .message("plugin action completed").value,
             Event(RunEventKind::RunCompleted).value,
         }) {
      expected.push_back(std::move(event));
    }
    EXPECT_EQ(registry.events, expected) << c.name;
    EXPECT_EQ(registry.runs.at("run-1").status, RunStatus::Completed) << c.name;
    EXPECT_EQ(registry.tasks.at("task-1").status, RunStatus::Completed) << c.name;

    ASSERT_EQ(executor.received.size(), 1u);
    const PluginActionRequest& received = executor.received.front();
    EXPECT_EQ(received.input, c.text) << c.name;
    EXPECT_EQ(received.plugin_name, "Quorvel Audit");
    EXPECT_EQ(received.action_title, "Generate audit");
    EXPECT_EQ(received.output_schema, "quorvel_audit.result.output.v1");
    // The request carries the action's declared slot, which shows action_request passing the
    // routed slot through.
    EXPECT_EQ(received.model_slot, (ModelSlotRef{"audit_generation", "tovik.default"}));

    EXPECT_EQ(output->plugin_id, "quorvel_audit");
    EXPECT_EQ(output->action_id, audit_action);
    EXPECT_EQ(output->reason, "selected by routing model");
    EXPECT_EQ(output->model, "writer");
    ASSERT_TRUE(output->response.has_value());
    // The echoed reply shows that the model got the transcript for audio input and the raw text
    // for text input.
    EXPECT_EQ(output->response->text, "writer says: " + c.text) << c.name;
  }
}

// Builds a RoutedAction for demo.ask with no model slot; it is used only for targets that fail
// before the executor is called.
RoutedAction routed_to(RouteTarget target) {
  return {.action_id = "demo.ask",
          .title = "Ask",
          .description = "Ask something.",
          .input_schema = "in",
          .output_schema = "out",
          .required_tools = {},
          .model_slot_id = std::nullopt,
          .reason = "picked",
          .model_slot = std::nullopt,
          .target = std::move(target)};
}

TEST_F(ExecuteRouteTest, EveryFailureFailsTheRunAndEndsTheJournal) {
  using Run = std::function<asio::awaitable<ExecutionResult>(Registry&, const PluginActionExecutor&)>;
  const auto route = [](ExecutionInput input, std::string_view action_id, const Transcriber* transcriber = nullptr) {
    // Run values copy their arguments, so each case owns its input. The transcriber pointer must
    // outlive the loop, and broken does.
    return Run([=](Registry& registry, const PluginActionExecutor& executor) {
      return execute_route(registry, executor, request(input, action_id, transcriber));
    });
  };
  // The run and the route already started, as execute_route leaves them before it dispatches.
  const auto dispatch = [](RouteTarget target) {
    // Replays what execute_route leaves behind before dispatch (the run, the task and
    // router.started), so any target can be handed straight to run_routed_action.
    return Run([=](Registry& registry, const PluginActionExecutor& executor) {
      registry.record_run_started("run-1");
      registry.record_task_created("run-1", "task-1");
      registry.events.push_back(Event(RunEventKind::RouterStarted).task().value);
      return run_routed_action(registry, executor, "run-1", "task-1", "hello", routed_to(target));
    });
  };
  // Always fails with this message, which is shown as "transcription provider failed: microphone
  // unplugged".
  const FixedTranscriber broken(std::unexpected("microphone unplugged"));
  const std::string started = "events:\n- run.started\n- task.created\n";
  // The shared journal prefix up to model.request.started, common to the two cases that fail
  // during or after the model call.
  const std::string action_started =
      started +
      "- router.started\n"
      "- router.completed action=quorvel_audit.generate_audit message=selected by routing model\n"
      "- plugin.action.started plugin=quorvel_audit action=quorvel_audit.generate_audit\n"
      "- model.request.started plugin=quorvel_audit action=quorvel_audit.generate_audit model=writer "
      "message=audit_generation\n";

  struct Case {
    std::string name;
    Run run;
    std::optional<ExecutionError> executor_failure;
    std::string report;
  };
  // Each report's error line is the returned error's text, which can differ from the run.failed
  // message. A direct model target, for example, returns "unsupported execution route target:
  // direct_model" while the journal says such routes are not executable.
  const Case cases[] = {
      {"audio without transcriber", route(wav_audio(), audit_action), {},
       "status=failed\nerror=transcription provider is not configured for audio format: wav\n" + started +
           "- transcription.started message=format=wav\n"
           "- transcription.failed message=transcription provider is not configured for audio format: wav\n"
           "- run.failed message=transcription provider is not configured for audio format: wav"},
      {"transcriber fails", route(wav_audio(), audit_action, &broken), {},
       "status=failed\nerror=transcription provider failed: microphone unplugged\n" + started +
           "- transcription.started message=format=wav\n"
           "- transcription.failed message=transcription provider failed: microphone unplugged\n"
           "- run.failed message=transcription provider failed: microphone unplugged"},
      {"white-space text", route(TextInput{.text = " \t\n", .language = {}}, audit_action), {},
       "status=failed\nerror=route input is empty\n" + started +
           "- router.started\n- run.failed message=route input is empty"},
      {"unknown action", route(TextInput{.text = "hi", .language = {}}, "X"), {},
       "status=failed\nerror=route action not found: X\nevents:\n- run.started\n- task.created\n"
       "- router.started\n- run.failed message=route action not found: X"},
      {"undeclared model slot", route(TextInput{.text = "hi", .language = {}}, "demo.ask"), {},
       "status=failed\nerror=model slot missing not found for action demo.ask in plugin demo\n" + started +
           "- router.started\n- run.failed message=model slot missing not found for action demo.ask in plugin demo"},
      {"direct model target", dispatch(DirectModel{}), {},
       "status=failed\nerror=unsupported execution route target: direct_model\n" + started +
           "- router.started\n- router.completed action=demo.ask message=picked\n"
           "- run.failed message=direct model routes are not executable yet"},
      {"tool target", dispatch(Tool{"tovik.http.request.v1"}), {},
       "status=failed\nerror=unsupported execution route target: tool:tovik.http.request.v1\n" + started +
           "- router.started\n- router.completed action=demo.ask message=picked\n"
           "- run.failed message=tool routes are not executable yet: tovik.http.request.v1"},
      {"plugin missing", dispatch(PluginAction{"ghost", "ghost.ask"}), {},
       "status=failed\nerror=routed action ghost.ask for plugin ghost is missing from registry\n" + started +
           "- router.started\n- router.completed action=demo.ask message=picked\n"
           "- plugin.action.started plugin=ghost action=ghost.ask\n"
           "- run.failed message=routed plugin is missing from registry"},
      {"action missing", dispatch(PluginAction{"quorvel_audit", "quorvel_audit.other"}), {},
       "status=failed\nerror=routed action quorvel_audit.other for plugin quorvel_audit is missing from registry\n" +
           started +
           "- router.started\n- router.completed action=demo.ask message=picked\n"
           "- plugin.action.started plugin=quorvel_audit action=quorvel_audit.other\n"
           "- run.failed message=routed action is missing from registry"},
      {"executor fails", route(TextInput{.text = "hi", .language = {}}, audit_action), PluginActionFailed{"bad reply"},
       "status=failed\nerror=plugin action failed: bad reply\n" + action_started +
           "- model.response.completed plugin=quorvel_audit action=quorvel_audit.generate_audit model=writer "
           "message=audit_generation\n"
           "- plugin.action.failed plugin=quorvel_audit action=quorvel_audit.generate_audit "
           "message=plugin action failed: bad reply\n"
           "- run.failed message=plugin action failed: bad reply"},
      {"model call fails", route(TextInput{.text = "fail the model", .language = {}}, audit_action), {},
       "status=failed\nerror=model provider failed: timeout\n" + action_started +
           "- plugin.action.failed plugin=quorvel_audit action=quorvel_audit.generate_audit "
           "message=model provider failed: timeout\n"
           "- run.failed message=model provider failed: timeout"},
  };
  for (const Case& c : cases) {
    Registry registry = build_routing_registry(scripted.runtime);
    // Adds plugin demo, whose action ask names the slot "missing"; routing rejects it with "model
    // slot missing not found for action demo.ask in plugin demo".
    ASSERT_TRUE(registry.plugins.register_plugin(
        testing::demo_manifest("demo", {testing::demo_action("ask", "missing")}), std::nullopt, registry.tools));
    // Only the executor-fails case sets a failure; the other cases fail before the executor is
    // reached, or in the model call itself.
    const OneCallExecutor executor(scripted.runtime.providers, c.executor_failure);

    const ExecutionResult result = async.block_on(c.run(registry, executor));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(render_failed_run(registry, result.error()), c.report) << c.name;
    // Every case must leave both statuses Failed, whichever step failed.
    EXPECT_EQ(registry.runs.at("run-1").status, RunStatus::Failed) << c.name;
    EXPECT_EQ(registry.tasks.at("task-1").status, RunStatus::Failed) << c.name;
  }
}

TEST_F(ExecuteRouteTest, ErrorsOfTheActionComeBackUnchanged) {
  // This error must come back exactly as the executor returned it, not wrapped in
  // PluginActionFailed.
  const ExecutionError failure = UnknownModelFallback{"tovik.x"};
  const OneCallExecutor executor(scripted.runtime.providers, failure);
  Registry registry = build_routing_registry(scripted.runtime);
  const ExecutionResult result =
      async.block_on(execute_route(registry, executor, request(TextInput{"hi", {}}, audit_action)));
  EXPECT_EQ(result, std::unexpected(failure));
}

TEST(RenderFailedRun, EmptyJournalStillHasItsThreeLines) {
  const plugins::Registry registry;
  // With no events, the report still ends with the events: header and no trailing newline.
  EXPECT_EQ(render_failed_run(registry, ModelSelectionNotConfigured{}),
            "status=failed\nerror=model selection is not configured\nevents:");
}

// Values quote others' words; none may break its line or act on the terminal.
TEST(RenderFailedRun, ShowsToolAndEscapesEveryValueOnItsLine) {
  plugins::Registry registry;
  // The event's fields contain a newline, a carriage return, an escape byte, a tab, an invalid
  // byte and U+202E.
  registry.events.push_back(
      Event(RunEventKind::ToolCallFailed).task().model("m\x1b[2J").message("two\nlines\r- run.completed").value);
  registry.events.back().tool = "t\u202e";
  registry.events.back().action_id = "a\tb\xff";
  registry.events.back().detail = "never shown";
  EXPECT_EQ(render_failed_run(registry, PluginActionFailed{"x\n- run.completed"}),
            "status=failed\nerror=plugin action failed: x\\n- run.completed\nevents:\n"
            "- tool.call.failed action=a\tb\uFFFD model=m\\u{1b}[2J tool=t\\u{202e} "
            "message=two\\nlines\\r- run.completed");
}

}  // namespace
}  // namespace execution
