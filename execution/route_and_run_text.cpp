/*
 * Answers one user text on a fresh routing registry. Unless the caller names an action, the
 * routing model picks one from the runtime's plugins. A chosen action runs through execute_route
 * with the audit executor; when none is chosen, the text goes to the default model instead. A
 * failure comes back as one string: a model error escaped for the terminal, or the failed-run
 * report built from the registry's journal.
 */
#include "execution/route_and_run_text.hpp"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "execution/audit_action.hpp"
#include "execution/execute_route.hpp"
#include "execution/failed_run.hpp"
#include "execution/router.hpp"
#include "models/chat.hpp"
#include "models/model_provider.hpp"
#include "support/text/terminal_text.hpp"

namespace execution {

namespace {

constexpr std::uint32_t routing_max_output_tokens = 128;
constexpr std::uint32_t direct_answer_max_output_tokens = 1024;

// A provider's error may quote a file name or a server's words: one line, escaped for the terminal.
std::string one_line(const models::ModelProviderError& error) {
  return support::text::escape_for_terminal(models::to_string(error));
}

// The routing model's choice among the runtime's actions; none when its reply names no action.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> ask_routing_model(
    const CliRuntime& runtime, const plugins::Registry& registry, std::string_view text) {
  // The registry's selection supplies both model ids; without it, neither the routing call nor the
  // direct answer can be made.
  if (!registry.model_selection) co_return std::unexpected("routing model is not configured");
  const models::ChatRequest request{
      .messages = {{models::ChatRole::System, std::string(ROUTER_SYSTEM_PROMPT)},
                   {models::ChatRole::User, build_router_prompt(runtime.plugins, text)}},
      .response_format = models::TextFormat{},
      .max_output_tokens = routing_max_output_tokens,
  };
  const models::ChatResult reply = co_await models::chat_with_model(
      runtime.providers, registry.model_endpoints, registry.model_selection->routing_model, request);
  if (!reply) co_return std::unexpected(fmt::format("routing model failed: {}", one_line(reply.error())));
  // parse_router_reply turns the reply text into an action id or into none. None is not an error:
  // it leads to the direct answer.
  co_return parse_router_reply(reply->text, runtime.plugins);
}

asio::awaitable<RunTextResult> run_action(const CliRuntime& runtime, plugins::Registry& registry,
                                          std::string action_id, std::string_view text) {
  // The run always gets the debug run and task ids and the routed-by-model reason, even when the
  // caller named the action.
  const AuditActionExecutor executor(runtime.providers, runtime.secrets);
  ExecutionRequest request{
      .run_id = std::string(DEBUG_RUN_ID),
      .task_id = std::string(DEBUG_TASK_ID),
      .input = TextInput{.text = std::string(text), .language = std::nullopt},
      .route = RouteRequest{.action_id = std::move(action_id), .reason = std::string(ROUTED_BY_MODEL_REASON)},
      .transcriber = nullptr,
  };
  const ExecutionResult output = co_await execute_route(registry, executor, std::move(request));
  // The report is rendered from the same registry that execute_route journaled into, so it lists
  // the events of the failed run.
  if (!output) co_return std::unexpected(render_failed_run(registry, output.error()));
  // A successful run that has no model response yields an empty string rather than an error.
  co_return output->response ? output->response->text : std::string();
}

// The text as a plain question to the default model; no run is recorded for it.
asio::awaitable<RunTextResult> answer_directly(const CliRuntime& runtime, const plugins::Registry& registry,
                                               std::string_view text) {
  if (!registry.model_selection) co_return std::unexpected("default model is not configured");
  const models::ChatRequest request{
      .messages = {{models::ChatRole::User, std::string(text)}},
      .response_format = models::TextFormat{},
      .max_output_tokens = direct_answer_max_output_tokens,
  };
  models::ChatResult reply = co_await models::chat_with_model(
      runtime.providers, registry.model_endpoints, registry.model_selection->default_model, request);
  if (!reply) co_return std::unexpected(fmt::format("default model failed: {}", one_line(reply.error())));
  co_return std::move(reply->text);
}

}  // namespace

asio::awaitable<RunTextResult> route_and_run_text(const CliRuntime& runtime,
                                                  std::optional<std::string> action_id,
                                                  std::string_view text) {
  // Each call builds its own registry, so the journals of separate calls never mix.
  plugins::Registry registry = build_routing_registry(runtime);
  if (!action_id) {
    auto routed = co_await ask_routing_model(runtime, registry, text);
    if (!routed) co_return std::unexpected(std::move(routed.error()));
    action_id = std::move(*routed);
  }
  // action_id now holds either the caller's name or the routing model's choice. A named action
  // that does not exist fails in execute_route; it does not fall back to the direct answer.
  if (action_id) co_return co_await run_action(runtime, registry, std::move(*action_id), text);
  co_return co_await answer_directly(runtime, registry, text);
}

}  // namespace execution
