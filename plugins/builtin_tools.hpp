#pragma once

#include "plugins/tool_registry.hpp"

namespace plugins {

// The three host tools that plugins may require; every one is available.
ToolDescriptor builtin_event_emit_tool();
ToolDescriptor builtin_model_chat_tool();
ToolDescriptor builtin_http_request_tool();

// Registers all three: what every runtime and routed call starts from.
void register_builtin_tools(ToolRegistry& tools);

}  // namespace plugins
