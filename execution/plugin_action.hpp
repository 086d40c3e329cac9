#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "execution/execution_error.hpp"
#include "execution/model_slot.hpp"
#include "models/chat.hpp"
#include "models/model_provider.hpp"
#include "plugins/registry.hpp"

// How a routed plugin action runs and calls its models.
namespace execution {

// What the executor of a plugin action receives.
struct PluginActionRequest {
  std::string run_id;
  std::string task_id;
  std::string input;  // the run's text, untrimmed (or the transcript)
  std::string plugin_id;
  std::string plugin_name;
  std::string plugin_description;
  std::string action_id;  // qualified
  std::string action_title;
  std::string action_description;
  std::string input_schema;
  std::string output_schema;
  std::string reason;
  std::optional<ModelSlotRef> model_slot;
};

// The result of one model call of a plugin action, and of the action itself.
struct ModelReply {
  std::string model;  // the endpoint id that answered
  models::ChatResponse response;

  bool operator==(const ModelReply&) const = default;
};

using ActionResult = std::expected<ModelReply, ExecutionError>;

class PluginActionExecutor {
 public:
  virtual ~PluginActionExecutor() = default;

  // Runs the action; the registry is lent mutably (the model calls journal into it) and the
  // request is borrowed until the operation completes.
  virtual asio::awaitable<ActionResult> execute(plugins::Registry& registry,
                                                const PluginActionRequest& request) const = 0;
};

// The one way a plugin action calls a model: resolves the slot, journals "model.request.started",
// calls the model and journals "model.response.completed" on success. A slot that does not
// resolve writes no event; a failed call comes back as ModelFailure after the started event.
asio::awaitable<ActionResult> chat_with_model_slot(plugins::Registry& registry,
                                                   const models::ModelProviders& providers,
                                                   std::string_view run_id, std::string_view task_id,
                                                   std::string_view plugin_id, std::string_view action_id,
                                                   const ModelSlotRef& slot,
                                                   const models::ChatRequest& request);

}  // namespace execution
