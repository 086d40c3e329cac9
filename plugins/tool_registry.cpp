/*
 * Keeps host tool descriptors in an id-keyed map and names permissions for printing.
 */
#include "plugins/tool_registry.hpp"

namespace plugins {

std::string_view to_string(ToolPermission permission) {
  switch (permission) {
    case ToolPermission::NetworkRead: return "network.read";
    case ToolPermission::ModelUse: return "model.use";
    case ToolPermission::EventEmit: return "event.emit";
  }
  return "unknown";
}

void ToolRegistry::register_tool(ToolDescriptor descriptor) {
  std::string id = descriptor.id;
  // The key is its own copy of the id, taken before the descriptor is moved into the map.
  tools_.insert_or_assign(std::move(id), std::move(descriptor));
}

const ToolDescriptor* ToolRegistry::find(std::string_view id) const {
  const auto found = tools_.find(id);
  return found == tools_.end() ? nullptr : &found->second;
}

}  // namespace plugins
