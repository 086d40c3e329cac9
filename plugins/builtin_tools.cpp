/*
 * Defines the three host tools as ToolDescriptor values, each with its own id, input and output
 * schemas, a single permission and available set to true, and registers them in a fixed order.
 */
#include "plugins/builtin_tools.hpp"

namespace plugins {

ToolDescriptor builtin_event_emit_tool() {
  return {
      .id = "tovik.event.emit.v1",
      .title = "Emit event",
      .description = "Emit runtime events through Tovik.",
      .input_schema = "tovik.event.emit.input.v1",
      .output_schema = "tovik.event.emit.output.v1",
      .permissions = {ToolPermission::EventEmit},
      .available = true,
  };
}

ToolDescriptor builtin_model_chat_tool() {
  return {
      .id = "tovik.model.chat.v1",
      .title = "Model chat",
      .description = "Send chat messages to a configured Tovik model provider.",
      .input_schema = "tovik.model.chat.input.v1",
      .output_schema = "tovik.model.chat.output.v1",
      .permissions = {ToolPermission::ModelUse},
      .available = true,
  };
}

ToolDescriptor builtin_http_request_tool() {
  return {
      .id = "tovik.http.request.v1",
      .title = "HTTP request",
      .description = "Fetch HTTP or HTTPS resources through Tovik.",
      .input_schema = "tovik.http.request.input.v1",
      .output_schema = "tovik.http.request.output.v1",
      .permissions = {ToolPermission::NetworkRead},
      .available = true,
  };
}

// Registers event emit, then model chat, then HTTP request; the built-in manifests require model
// chat and list HTTP request as optional.
void register_builtin_tools(ToolRegistry& tools) {
  tools.register_tool(builtin_event_emit_tool());
  tools.register_tool(builtin_model_chat_tool());
  tools.register_tool(builtin_http_request_tool());
}

}  // namespace plugins
