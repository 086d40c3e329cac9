/*
 * Drives route_and_run_text to completion on a one-thread async runtime, first with debug model
 * providers that give fixed replies, then with the scripted provider. With the scripted provider,
 * the recorded calls show which endpoints each case reached and the exact requests the router and
 * the writer received.
 */
#include "execution/route_and_run_text.hpp"

#include <gtest/gtest.h>

#include "execution/execution_test_support.hpp"
#include "execution/router.hpp"
#include "models/debug_model.hpp"
#include "support/async/runtime.hpp"

namespace execution {
namespace {

using models::ModelProviderKind;

// The runtime that the command line builds when no model is configured.
CliRuntime debug_runtime() {
  CliRuntime runtime;
  // The two endpoints use different provider kinds, so each is served by its own
  // DebugModelProvider, registered below.
  runtime.endpoints = {testing::endpoint("debug_router", ModelProviderKind::OpenAiCompatible),
                       testing::endpoint("debug_default", ModelProviderKind::OpenAi)};
  runtime.routing_endpoint_id = "debug_router";
  runtime.default_endpoint_id = "debug_default";
  runtime.tools = testing::builtin_tools();
  runtime.providers.register_provider(std::make_unique<models::DebugModelProvider>(ModelProviderKind::OpenAiCompatible));
  runtime.providers.register_provider(std::make_unique<models::DebugModelProvider>(ModelProviderKind::OpenAi));
  plugins::register_builtin_plugins(runtime.plugins, runtime.tools);
  return runtime;
}

TEST(RouteAndRunText, DebugRuntimeEndToEnd) {
  // This message appears three times: in the action's failed event, in the run's failed event and
  // in the report's error line.
  const std::string systems_failure =
      "plugin action failed: Quorvel Audit category router model slot is missing";
  struct Case {
    std::optional<std::string> action_id;
    std::string text;
    RunTextResult expected;
  };
  // In order: the routing model picks the audit action, and its JSON output is returned as is. A
  // text that names no action gets the default model's reply, with the text kept untrimmed. A
  // chosen action that fails returns its whole failed-run report as the error. A named unknown
  // action fails right after router.started, with no routing event.
  const Case cases[] = {
      {{}, "Please look at my coaching offer and pricing.",
       R"({"schema":"quorvel_audit.result.output.v1","category":"offer","summary":"Debug audit generated through Tovik model flow.","findings":[],"opportunities":[],"risks":[],"recommendations":[],"email_report":"Debug email report.","quality":{"confidence":100,"facts":[],"assumptions":[],"hypotheses":[],"needs_confirmation":[]}})"},
      {{}, " Use the Fallback, please \n", "default model response:  Use the Fallback, please \n"},
      {{}, "run the pipeline for my shop",
       std::unexpected(
           "status=failed\n"
           "error=" + systems_failure + "\n"
           "events:\n"
           "- run.started\n"
           "- task.created\n"
           "- router.started\n"
           "- router.completed action=quorvel_systems.run_pipeline message=selected by routing model\n"
           "- plugin.action.started plugin=quorvel_systems action=quorvel_systems.run_pipeline\n"
           "- plugin.action.failed plugin=quorvel_systems action=quorvel_systems.run_pipeline message=" +
           systems_failure + "\n"
           "- run.failed message=" + systems_failure)},
      {"X", "anything",
       std::unexpected(std::string("status=failed\n"
                                   "error=route action not found: X\n"
                                   "events:\n"
                                   "- run.started\n"
                                   "- task.created\n"
                                   "- router.started\n"
                                   "- run.failed message=route action not found: X"))},
  };
  const CliRuntime runtime = debug_runtime();
  // One worker thread; block_on waits for each case's coroutine before the next case starts.
  support::async::Runtime async{1};
  for (const Case& c : cases) {
    EXPECT_EQ(async.block_on(route_and_run_text(runtime, c.action_id, c.text)), c.expected) << c.text;
  }
}

// Answers the routing call with `router_reply`; "broken" texts make the matching model fail.
models::ChatResult scripted_answer(const models::ModelEndpoint& endpoint, const models::ChatRequest& request) {
  const std::string& last = request.messages.back().content;
  // The check assumes the prompt from build_router_prompt ends with "USER\n" followed by the text.
  // Every other routing call gets a reply that names no action, so the text falls through to the
  // writer.
  if (endpoint.id == "router") {
    if (last.ends_with("USER\nbroken router")) return std::unexpected(models::ProviderFailed{"router down"});
    return models::ChatResponse{.text = "none of these fit", .usage = std::nullopt};
  }
  // The match is exact because the direct answer sends the untrimmed text as its only message.
  if (last == "broken writer") return std::unexpected(models::ProviderFailed{"writer down"});
  return testing::echo_answer(endpoint, request);
}

TEST(RouteAndRunText, RoutingAndDirectAnswerCalls) {
  const testing::ScriptedRuntime scripted = testing::scripted_runtime(scripted_answer);
  support::async::Runtime async{1};
  struct Case {
    std::optional<std::string> action_id;
    std::string text;
    RunTextResult expected;
    std::vector<std::string> endpoints_called;
  };
  // endpoints_called shows where each case stops: a routing failure never reaches the writer, and
  // a named unknown action calls no model at all.
  const Case cases[] = {
      {{}, "hello\n", "writer says: hello\n", {"router", "writer"}},
      {{}, "broken router", std::unexpected("routing model failed: model provider failed: router down"), {"router"}},
      {{}, "broken writer", std::unexpected("default model failed: model provider failed: writer down"),
       {"router", "writer"}},
      {"nope.nothing", "hello",
       std::unexpected(
           "status=failed\nerror=route action not found: nope.nothing\nevents:\n- run.started\n- task.created\n"
           "- router.started\n- run.failed message=route action not found: nope.nothing"),
       {}},
  };
  for (const Case& c : cases) {
    // One provider serves the whole loop, so its record is cleared before each case.
    scripted.provider->calls.clear();
    EXPECT_EQ(async.block_on(route_and_run_text(scripted.runtime, c.action_id, c.text)), c.expected) << c.text;
    std::vector<std::string> endpoints_called;
    for (const testing::RecordedCall& call : scripted.provider->calls) endpoints_called.push_back(call.endpoint_id);
    EXPECT_EQ(endpoints_called, c.endpoints_called) << c.text;
  }

  // The two requests of the first case, as the models received them.
  scripted.provider->calls.clear();
  // Reruns with "hello" to inspect the requests. The router gets the system prompt and the built
  // prompt, capped at 128 tokens; the writer gets the text alone, capped at 1024.
  ASSERT_TRUE(async.block_on(route_and_run_text(scripted.runtime, std::nullopt, "hello")).has_value());
  ASSERT_EQ(scripted.provider->calls.size(), 2u);
  using models::ChatRole;
  EXPECT_EQ(scripted.provider->calls[0].request,
            (models::ChatRequest{.messages = {{ChatRole::System, std::string(ROUTER_SYSTEM_PROMPT)},
                                              {ChatRole::User, build_router_prompt(scripted.runtime.plugins, "hello")}},
                                 .response_format = models::TextFormat{},
                                 .max_output_tokens = 128}));
  EXPECT_EQ(scripted.provider->calls[1].request,
            (models::ChatRequest{.messages = {{ChatRole::User, "hello"}},
                                 .response_format = models::TextFormat{},
                                 .max_output_tokens = 1024}));
}

}  // namespace
}  // namespace execution
