// Fakes shared by the execution tests: a model provider with scripted answers that records what
// it was asked, a runtime built around it, and small plugin manifests.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "execution/cli_runtime.hpp"
#include "models/model_provider.hpp"
#include "plugins/builtin_plugins.hpp"
#include "plugins/builtin_tools.hpp"
#include "plugins/plugin_manifest.hpp"

// Readable failure messages for journal comparisons.
namespace plugins {

// gtest finds these PrintTo overloads by argument-dependent lookup, because they sit in the
// namespace of RunEvent and RunStatus. A failed comparison then shows each event on one line: its
// kind, its run id and whichever of task, plugin, action, model, tool, detail and message are set.
inline void PrintTo(const RunEvent& event, std::ostream* out) {
  *out << to_string(event.kind) << " run=" << event.run_id;
  // An absent field is skipped entirely rather than printed with an empty value.
  const auto field = [out](const char* label, const std::optional<std::string>& value) {
    if (value) *out << ' ' << label << '=' << *value;
  };
  field("task", event.task_id);
  field("plugin", event.plugin_id);
  field("action", event.action_id);
  field("model", event.model);
  field("tool", event.tool);
  field("detail", event.detail);
  field("message", event.message);
}

inline void PrintTo(RunStatus status, std::ostream* out) {
  // The status's integer value indexes this array, so the array relies on RunStatus declaring
  // running, completed and failed in that order with the values 0, 1 and 2.
  constexpr const char* names[] = {"running", "completed", "failed"};
  *out << names[static_cast<int>(status)];
}

}  // namespace plugins

namespace execution::testing {

// One chat call as the fake provider saw it: the id of the endpoint it was sent to, and the
// request.
struct RecordedCall {
  std::string endpoint_id;
  models::ChatRequest request;
};

// A model provider that takes its replies from a function the caller gives and keeps every request
// in `calls`. Tests can then check what a run returned, which endpoints it asked and what it sent
// them.
class ScriptedProvider final : public models::ModelProvider {
 public:
  using Answer = std::function<models::ChatResult(const models::ModelEndpoint&, const models::ChatRequest&)>;

  ScriptedProvider(models::ModelProviderKind kind, Answer answer) : kind_(kind), answer_(std::move(answer)) {}

  models::ModelProviderKind kind() const override { return kind_; }

  asio::awaitable<models::ChatResult> chat(const models::ModelEndpoint& endpoint,
                                           const models::ChatRequest& request) const override {
    // The call is recorded before the answer is computed, so a scripted failure still shows up in
    // `calls`.
    calls.push_back({endpoint.id, request});
    co_return answer_(endpoint, request);
  }

  // It is mutable because chat is const in the provider interface; tests read it and clear it
  // through the const pointer held in ScriptedRuntime.
  mutable std::vector<RecordedCall> calls;

 private:
  models::ModelProviderKind kind_;
  Answer answer_;
};

// Answers every call with "{endpoint id} says: {last message}".
inline models::ChatResult echo_answer(const models::ModelEndpoint& endpoint, const models::ChatRequest& request) {
  // The request must hold at least one message because back() is read. With endpoint "writer" and
  // last message "hi", the reply text is "writer says: hi".
  return models::ChatResponse{.text = endpoint.id + " says: " + request.messages.back().content,
                              .usage = std::nullopt};
}

// The model id is the endpoint id plus "-model", so "router" gives "router-model".
inline models::ModelEndpoint endpoint(std::string id, models::ModelProviderKind kind) {
  models::ModelEndpoint result;
  result.id = std::move(id);
  result.model_id = result.id + "-model";
  result.url = "http://127.0.0.1:9/v1";
  result.kind = kind;
  return result;
}

inline plugins::ToolRegistry builtin_tools() {
  plugins::ToolRegistry tools;
  tools.register_tool(plugins::builtin_event_emit_tool());
  tools.register_tool(plugins::builtin_http_request_tool());
  tools.register_tool(plugins::builtin_model_chat_tool());
  return tools;
}

// Endpoints "router" (routing) and "writer" (default), both served by one scripted provider of
// kind openai_compatible, which `provider` points at; the built-in plugins.
struct ScriptedRuntime {
  CliRuntime runtime;
  const ScriptedProvider* provider = nullptr;
};

// The raw pointer is taken before the unique_ptr moves into the runtime's provider list, which
// owns the provider from then on. The pointer stays valid as long as the returned runtime lives.
inline ScriptedRuntime scripted_runtime(ScriptedProvider::Answer answer = echo_answer) {
  ScriptedRuntime result;
  CliRuntime& runtime = result.runtime;
  runtime.endpoints = {endpoint("router", models::ModelProviderKind::OpenAiCompatible),
                       endpoint("writer", models::ModelProviderKind::OpenAiCompatible)};
  runtime.routing_endpoint_id = "router";
  runtime.default_endpoint_id = "writer";
  runtime.tools = builtin_tools();
  auto provider = std::make_unique<ScriptedProvider>(models::ModelProviderKind::OpenAiCompatible, std::move(answer));
  result.provider = provider.get();
  runtime.providers.register_provider(std::move(provider));
  // Plugins are registered after the tool registry is filled, because the registration is handed
  // that registry.
  plugins::register_builtin_plugins(runtime.plugins, runtime.tools);
  return result;
}

// A wasm plugin with the given actions and model slots and no requirements.
inline plugins::AiPluginManifest demo_manifest(std::string plugin_id, std::vector<plugins::ActionSpec> actions,
                                               std::vector<plugins::ModelSlotSpec> slots = {}) {
  // The name and description come from the id, so plugin "p" gets "p name" and "p description".
  plugins::AiPluginManifest manifest;
  manifest.kind = plugins::AiPluginKind::Wasm;
  manifest.plugin = {.id = plugin_id,
                     .name = plugin_id + " name",
                     .version = "1.0.0",
                     .plugin_api = "tovik.plugin.v1",
                     .description = plugin_id + " description"};
  manifest.actions = std::move(actions);
  manifest.model_slots = std::move(slots);
  return manifest;
}

// Schema names come from the action id, so "p.a" gets "p.a.input.v1" and "p.a.output.v1"; no tools
// are required.
inline plugins::ActionSpec demo_action(std::string id, std::optional<std::string> model_slot = std::nullopt) {
  return {.id = id,
          .title = id + " title",
          .description = id + " description",
          .input_schema = id + ".input.v1",
          .output_schema = id + ".output.v1",
          .model_slot = std::move(model_slot),
          .required_tools = {}};
}

}  // namespace execution::testing
