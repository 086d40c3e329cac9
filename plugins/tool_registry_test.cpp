/*
 * Checks that the tool registry lists tools in id order whatever the registration order, formats
 * permissions as their dotted names, and replaces on a repeated id.
 */
#include "plugins/tool_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/builtin_tools.hpp"

namespace plugins {
namespace {

TEST(ToolRegistry, IteratesBuiltinToolsInIdOrderWhateverTheRegistrationOrder) {
  ToolRegistry tools;
  // Registered in reverse id order, so the sorted listing below comes from the map itself.
  tools.register_tool(builtin_model_chat_tool());
  tools.register_tool(builtin_http_request_tool());
  tools.register_tool(builtin_event_emit_tool());

  std::vector<std::string> listed;
  for (const auto& [id, tool] : tools) {
    EXPECT_EQ(id, tool.id);
    EXPECT_TRUE(tool.available) << id;
    ASSERT_EQ(tool.permissions.size(), 1u) << id;
    listed.push_back(fmt::format("{} {}", id, tool.permissions.front()));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"tovik.event.emit.v1 event.emit",
                                               "tovik.http.request.v1 network.read",
                                               "tovik.model.chat.v1 model.use"}));
}

TEST(ToolRegistry, RegisteringAnIdAgainReplacesTheDescriptor) {
  ToolRegistry tools;
  tools.register_tool(builtin_model_chat_tool());
  ToolDescriptor unavailable = builtin_model_chat_tool();
  unavailable.available = false;
  unavailable.title = "Replaced";
  // Same id with changed fields: this call must overwrite the entry, not add a second one.
  tools.register_tool(unavailable);

  EXPECT_EQ(tools.size(), 1u);
  const ToolDescriptor* found = tools.find("tovik.model.chat.v1");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, unavailable);
  // Lookup needs the exact id; the id without its version suffix finds nothing.
  EXPECT_EQ(tools.find("tovik.model.chat"), nullptr);
}

}  // namespace
}  // namespace plugins
