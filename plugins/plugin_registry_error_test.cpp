/*
 * Table test that pins the dump text of every PluginRegistryError alternative, including the
 * nested tool errors. It also checks that the fmt formatter gives the same text as dump. The last
 * case shows how quotes, backslashes, newlines, tabs and control bytes are escaped.
 */
#include "plugins/plugin_registry_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plugins {
namespace {

TEST(PluginRegistryError, DumpsEveryVariantWithItsFields) {
  struct Case {
    PluginRegistryError error;
    std::string dump;
  };
  const Case cases[] = {
      {InvalidPluginId{"Bad.id", "why"}, R"(InvalidPluginId { plugin_id: "Bad.id", reason: "why" })"},
      {UnsupportedPluginApi{"p", "tovik.plugin.v1", "tovik.plugin.v2"},
       R"(UnsupportedPluginApi { plugin_id: "p", expected: "tovik.plugin.v1", actual: "tovik.plugin.v2" })"},
      {UnsupportedTovikVersion{"p", "^0.2", "0.1.0"},
       R"(UnsupportedTovikVersion { plugin_id: "p", requirement: "^0.2", actual: "0.1.0" })"},
      {MissingRequiredPlugin{"p", "q"},
       R"(MissingRequiredPlugin { plugin_id: "p", required_plugin_id: "q" })"},
      {InvalidActionId{"p", "a.b", "why"},
       R"(InvalidActionId { plugin_id: "p", action_id: "a.b", reason: "why" })"},
      {ToolRequirement{MissingRequiredTool{"tovik.model.chat.v1"}},
       R"(ToolRequirement(MissingRequiredTool { tool_id: "tovik.model.chat.v1" }))"},
      {ToolRequirement{RequiredToolUnavailable{"t"}},
       R"(ToolRequirement(RequiredToolUnavailable { tool_id: "t" }))"},
      // Texts are quoted and escaped, so that any id shows unambiguously.
      {InvalidPluginId{"say \"hi\"\\\n\t\x01", ""},
       R"(InvalidPluginId { plugin_id: "say \"hi\"\\\n\t\u{1}", reason: "" })"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dump(c.error), c.dump);
    // Both formatters delegate to dump, so these two texts must always agree.
    EXPECT_EQ(fmt::format("{}", c.error), c.dump);
  }
}

}  // namespace
}  // namespace plugins
