/*
 * Gives plugin actions one way to call a model through a slot: resolve the slot to an endpoint id,
 * journal a start event, call the model through the providers, then journal a completion event.
 * Both events carry the run, task, plugin and action, with the endpoint id as model and the slot
 * id as message.
 */
#include "execution/plugin_action.hpp"

#include <utility>

namespace execution {

namespace {

plugins::RunEvent model_event(plugins::RunEventKind kind, std::string_view run_id,
                              std::string_view task_id, std::string_view plugin_id,
                              std::string_view action_id, const std::string& endpoint_id,
                              const ModelSlotRef& slot) {
  plugins::RunEvent event;
  event.run_id = run_id;
  event.task_id = task_id;
  event.plugin_id = plugin_id;
  event.action_id = action_id;
  event.model = endpoint_id;
  event.message = slot.id;
  event.kind = kind;
  return event;
}

}  // namespace

asio::awaitable<ActionResult> chat_with_model_slot(plugins::Registry& registry,
                                                   const models::ModelProviders& providers,
                                                   std::string_view run_id, std::string_view task_id,
                                                   std::string_view plugin_id, std::string_view action_id,
                                                   const ModelSlotRef& slot,
                                                   const models::ChatRequest& request) {
  auto endpoint_id = resolve_model_slot(registry, run_id, plugin_id, slot);
  // Returns before any event is written, so a slot that does not resolve leaves the journal
  // unchanged.
  if (!endpoint_id) co_return std::unexpected(std::move(endpoint_id.error()));

  registry.events.push_back(model_event(plugins::RunEventKind::ModelRequestStarted, run_id, task_id,
                                        plugin_id, action_id, *endpoint_id, slot));
  models::ChatResult reply =
      co_await models::chat_with_model(providers, registry.model_endpoints, *endpoint_id, request);
  // When the call fails, the started event stays in the journal with no matching completion.
  if (!reply) co_return std::unexpected(ModelFailure{std::move(reply.error())});

  registry.events.push_back(model_event(plugins::RunEventKind::ModelResponseCompleted, run_id,
                                        task_id, plugin_id, action_id, *endpoint_id, slot));
  // The endpoint id is moved out only here, after its last use in the completion event.
  co_return ModelReply{.model = std::move(*endpoint_id), .response = std::move(*reply)};
}

}  // namespace execution
