#pragma once

#include <utility>

#include <asio/awaitable.hpp>

#include "execution/plugin_action.hpp"
#include "models/model_provider.hpp"
#include "models/token_redaction.hpp"
#include "plugins/registry.hpp"

namespace execution {

// The built-in audit action, and the executor of every routed plugin action. Two model calls:
// the plugin's "category_router" slot picks an audit category, then the action's own slot writes
// the audit with that category's skill document in its prompt. The generation reply is returned
// as it came; nothing checks that it is JSON.
class AuditActionExecutor final : public PluginActionExecutor {
 public:
  // The providers are borrowed and must outlive every call of `execute`. `secrets` are hidden
  // wherever an error quotes a model's reply.
  explicit AuditActionExecutor(const models::ModelProviders& providers, models::SecretTokens secrets = {})
      : providers_(providers), secrets_(std::move(secrets)) {}

  asio::awaitable<ActionResult> execute(plugins::Registry& registry,
                                        const PluginActionRequest& request) const override;

 private:
  const models::ModelProviders& providers_;
  models::SecretTokens secrets_;
};

}  // namespace execution
