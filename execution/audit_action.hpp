#pragma once

#include <asio/awaitable.hpp>

#include "execution/plugin_action.hpp"
#include "models/model_provider.hpp"
#include "plugins/registry.hpp"

namespace execution {

// The built-in audit action, and the executor of every routed plugin action. Two model calls:
// the plugin's "category_router" slot picks an audit category, then the action's own slot writes
// the audit with that category's skill document in its prompt. The generation reply is returned
// as it came; nothing checks that it is JSON.
class AuditActionExecutor final : public PluginActionExecutor {
 public:
  // The providers are borrowed and must outlive every call of `execute`.
  explicit AuditActionExecutor(const models::ModelProviders& providers) : providers_(providers) {}

  asio::awaitable<ActionResult> execute(plugins::Registry& registry,
                                        const PluginActionRequest& request) const override;

 private:
  const models::ModelProviders& providers_;
};

}  // namespace execution
