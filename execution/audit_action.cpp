/*
 * Runs the audit action as two chained model calls. It finds the plugin's category slot, builds
 * the router prompt from the request input, asks that slot's model for a category and parses the
 * reply. It then builds that category's audit prompt and sends it to the request's own model slot.
 * Each step returns early on failure, so later model calls never run. Errors from a model call
 * pass through unchanged, while failures the executor finds itself become PluginActionFailed
 * messages.
 */
#include "execution/audit_action.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "execution/audit_prompts.hpp"

namespace execution {

namespace {

// Every failure the executor detects itself is reported this way; errors from chat_with_model_slot
// keep their own kind.
ActionResult action_failed(std::string message) {
  return std::unexpected(ExecutionError{PluginActionFailed{std::move(message)}});
}

// The plugin's category slot, first by declaration order; none when the plugin is unknown.
std::optional<ModelSlotRef> find_category_slot(const plugins::Registry& registry, std::string_view plugin_id) {
  const plugins::PluginRecord* plugin = registry.plugins.find(plugin_id);
  // An unknown plugin and a plugin without a category_router slot both give none, so the caller
  // reports the same "slot is missing" message for either.
  if (plugin == nullptr) return std::nullopt;
  for (const plugins::ModelSlotSpec& slot : plugin->model_slots) {
    if (slot.id == category_router_slot_id) return ModelSlotRef{slot.id, slot.fallback};
  }
  return std::nullopt;
}

// Builds the two-message request, system instruction first, then user message. The instruction is
// copied into an owned string; the prompt is moved in because the caller no longer needs it.
models::ChatRequest chat_request(std::string_view instruction, std::string user_message,
                                 models::ResponseFormat format, std::uint32_t max_output_tokens) {
  return models::ChatRequest{
      .messages = {{models::ChatRole::System, std::string(instruction)},
                   {models::ChatRole::User, std::move(user_message)}},
      .response_format = std::move(format),
      .max_output_tokens = max_output_tokens,
  };
}

}  // namespace

asio::awaitable<ActionResult> AuditActionExecutor::execute(plugins::Registry& registry,
                                                           const PluginActionRequest& request) const {
  const std::optional<ModelSlotRef> category_slot = find_category_slot(registry, request.plugin_id);
  if (!category_slot) co_return action_failed("Quorvel Audit category router model slot is missing");

  // Input that is empty after trimming fails here, before any model is called.
  std::expected<std::string, EmptyUserText> category_prompt = build_category_router_prompt(request.input);
  if (!category_prompt) {
    co_return action_failed(fmt::format("failed to build category router prompt: {}", category_prompt.error()));
  }

  const models::ChatRequest category_request =
      chat_request(category_router_instruction, std::move(*category_prompt), models::TextFormat{},
                   category_router_max_output_tokens);
  const ActionResult category_reply =
      co_await chat_with_model_slot(registry, providers_, request.run_id, request.task_id, request.plugin_id,
                                    request.action_id, *category_slot, category_request);
  // A failed router call returns its own error, such as ModelFailure wrapping the provider's
  // failure, not a PluginActionFailed.
  if (!category_reply) co_return std::unexpected(category_reply.error());

  const std::string& category_text = category_reply->response.text;
  // Only the parsed category carries over to the next step; the router's wording never reaches the
  // generation prompt.
  const std::optional<AuditCategory> category = parse_audit_category_reply(category_text);
  if (!category) {
    // The model's own words, which the journal and the failed-run report repeat: quoted as a
    // server's text is, escaped and cut to a bounded length, the secrets hidden before the cut.
    co_return action_failed(fmt::format("category router returned unsupported category: {}",
                                        secrets_.server_text_for_error(category_text)));
  }

  // Built from the original request input again, not from the router prompt.
  std::expected<AuditPrompt, EmptyUserText> audit_prompt = build_audit_prompt(request.input, *category);
  if (!audit_prompt) {
    co_return action_failed(fmt::format("failed to build audit prompt: {}", audit_prompt.error()));
  }

  // Checked only after the category call: a missing generation slot still leaves that call's
  // events in the journal.
  if (!request.model_slot) co_return action_failed("Quorvel Audit generation model slot is missing");

  const models::ChatRequest generation_request =
      chat_request(audit_generation_instruction, std::move(audit_prompt->prompt),
                   models::JsonSchemaFormat{std::string(audit_result_schema_id)},
                   audit_generation_max_output_tokens);
  // The generation reply, success or failure, is the action's result as chat_with_model_slot
  // returns it.
  co_return co_await chat_with_model_slot(registry, providers_, request.run_id, request.task_id,
                                          request.plugin_id, request.action_id, *request.model_slot,
                                          generation_request);
}

}  // namespace execution
