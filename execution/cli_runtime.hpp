#pragma once

#include <string>
#include <vector>

#include "models/model_provider.hpp"
#include "models/token_redaction.hpp"
#include "plugins/model_endpoint.hpp"
#include "plugins/plugin_registry.hpp"
#include "plugins/tool_registry.hpp"

namespace execution {

// What one command of the command line works with: its tools, its two model endpoints with the
// providers that serve them, and its plugins. Built per command, only read by the routing code.
struct CliRuntime {
  std::vector<models::ModelEndpoint> endpoints;  // the routing endpoint, then the default endpoint
  std::string routing_endpoint_id;
  std::string default_endpoint_id;
  plugins::ToolRegistry tools;
  models::ModelProviders providers;
  plugins::PluginRegistry plugins;
  models::SecretTokens secrets;  // the configured tokens that nothing printed may show
};

}  // namespace execution
