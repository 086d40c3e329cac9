// The texts of the three listing commands: lines joined by line feeds, no line feed at the end.
#pragma once

#include <span>
#include <string>

#include "plugins/model_endpoint.hpp"
#include "plugins/plugin_registry.hpp"
#include "plugins/tool_registry.hpp"

namespace cli {

// "tools:", then each tool in id order with its availability and permissions.
std::string render_tools_listing(const plugins::ToolRegistry& tools);

// "models:", then each endpoint in the given order with its kind, model id and enabled flag;
// never a URL or anything about tokens.
std::string render_models_listing(std::span<const models::ModelEndpoint> endpoints);

// "plugins:", then each plugin in id order with its configuration schemas and actions.
std::string render_plugins_listing(const plugins::PluginRegistry& plugins);

}  // namespace cli
