/*
 * Checks the built-in plugins end to end. It registers them against the real tool set, then
 * inspects the registry's records, actions and slot fallbacks. It also reads the parsed pipeline
 * on its own and compares the embedded texts byte for byte against their re-serialised form. A
 * death test registers with no tools and matches the exact stderr text and exit status 70 of the
 * failure path.
 */
#include "plugins/builtin_plugins.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "plugins/builtin_plugin_texts.hpp"
#include "plugins/builtin_tools.hpp"

namespace plugins {
namespace {

// Returns a registry holding the three built-in tools, the set register_builtin_plugins is meant
// to receive.
ToolRegistry builtin_tools() {
  ToolRegistry tools;
  register_builtin_tools(tools);
  return tools;
}

// Renders each slot as "id -> fallback" and adds " (optional)" when the slot is not required; a
// slot a with fallback b that is not required gives "a -> b (optional)".
std::vector<std::string> slots_with_fallbacks(const PluginRecord& record) {
  std::vector<std::string> slots;
  for (const ModelSlotSpec& slot : record.model_slots) {
    slots.push_back(fmt::format("{} -> {}{}", slot.id, slot.fallback, slot.required ? "" : " (optional)"));
  }
  return slots;
}

TEST(BuiltinPlugins, RegisterAuditThenSystemsWithTheirActionsAndSlots) {
  PluginRegistry registry;
  register_builtin_plugins(registry, builtin_tools());
  ASSERT_EQ(registry.size(), 2u);

  // Expects iteration to yield the audit record first and the systems record second.
  auto it = registry.begin();
  const PluginRecord& audit = it->second;
  const PluginRecord& systems = (++it)->second;
  EXPECT_EQ(audit.plugin.id, "quorvel_audit");
  EXPECT_EQ(systems.plugin.id, "quorvel_systems");

  ASSERT_EQ(audit.actions.size(), 1u);
  // The stored action id is the plugin id, a dot, then the manifest's own action id.
  EXPECT_EQ(audit.actions[0].id, "quorvel_audit.generate_audit");
  EXPECT_EQ(audit.actions[0].model_slot, "audit_generation");
  EXPECT_EQ(slots_with_fallbacks(audit),
            (std::vector<std::string>{"category_router -> tovik.routing",
                                      "audit_generation -> tovik.default"}));
  EXPECT_FALSE(audit.pipeline.has_value());
  ASSERT_EQ(audit.config.public_settings.size(), 1u);
  EXPECT_EQ(audit.config.public_settings[0].default_value, "auto");

  // The systems manifest declares no actions, yet its record holds one pipeline action with its
  // own input schema and no model slot.
  ASSERT_EQ(systems.actions.size(), 1u);
  EXPECT_EQ(systems.actions[0].id, "quorvel_systems.run_pipeline");
  EXPECT_EQ(systems.actions[0].input_schema, "quorvel_systems.pipeline.input.v1");
  EXPECT_EQ(systems.actions[0].model_slot, std::nullopt);
  const std::vector<std::string> steps = {
      "audience-opportunity-system", "personal-brand-system", "offer-value-ladder-system",
      "brand-content-strategy-system", "content-opportunity-system", "brand-design"};
  std::vector<std::string> expected_slots;
  // One required slot per pipeline step, named after the step and falling back to the default
  // model, in step order.
  for (const auto& step : steps) expected_slots.push_back(step + " -> tovik.default");
  EXPECT_EQ(slots_with_fallbacks(systems), expected_slots);
  ASSERT_TRUE(systems.pipeline.has_value());
  ASSERT_EQ(systems.pipeline->steps.size(), steps.size());
  // In the stored pipeline each step's model_slot equals its id, unlike the parsed text, where it
  // is empty.
  for (const auto& step : systems.pipeline->steps) EXPECT_EQ(step.model_slot, step.id);

  for (const std::string found : {"quorvel_audit.generate_audit", "quorvel_systems.run_pipeline"}) {
    EXPECT_TRUE(registry.find_action(found).has_value()) << found;
  }
  // Lookup needs the full prefixed id, so the bare manifest ids are not found.
  for (const std::string missing : {"generate_audit", "run_pipeline"}) {
    EXPECT_FALSE(registry.find_action(missing).has_value()) << missing;
  }
}

TEST(BuiltinPlugins, PipelineReadsWithEmptySlotsAndSchemaOnlyOutputs) {
  const AiPluginPipeline pipeline = builtin_systems_pipeline();
  EXPECT_EQ(pipeline.checkpoint, AiPluginPipelineCheckpoint::AfterEachStep);
  EXPECT_EQ(pipeline.input.required.size(), 3u);
  EXPECT_EQ(pipeline.input.optional.size(), 2u);
  EXPECT_EQ(pipeline.input.instructions.size(), 3u);
  EXPECT_EQ(pipeline.output.format, AiPluginPipelineOutputFormat::JsonObject);
  ASSERT_EQ(pipeline.steps.size(), 6u);
  for (const auto& step : pipeline.steps) {
    // No step sets model_slot, so the defaulted field reads as an empty string; each step's output
    // gives only a schema.
    EXPECT_EQ(step.model_slot, "") << step.id;
    EXPECT_EQ(step.skill_path, fmt::format("skills/{}.md", step.title));
    EXPECT_TRUE(step.output.schema.has_value()) << step.id;
    EXPECT_FALSE(step.output.format.has_value()) << step.id;
    EXPECT_TRUE(step.output.instructions.empty()) << step.id;
  }
}

// The embedded texts keep two-space indentation, the keys in record order and a final line feed:
// writing the parsed text back in that style gives the same bytes.
TEST(BuiltinPlugins, EmbeddedTextsAreIndentedByTwoSpacesInRecordOrder) {
  const std::vector<std::string> manifest_keys = {
      "kind", "plugin", "actions", "model_slots", "requirements", "config", "entrypoint", "files"};
  struct Case {
    std::string_view text;
    std::vector<std::string> top_level_keys;
  };
  const Case cases[] = {
      {builtin_audit_manifest_text(), manifest_keys},
      {builtin_systems_manifest_text(), manifest_keys},
      {builtin_systems_pipeline_text(), {"checkpoint", "input", "output", "steps"}},
  };
  for (const Case& c : cases) {
    // ordered_json keeps keys in text order, which both the byte comparison and the key list
    // depend on.
    const auto value = nlohmann::ordered_json::parse(c.text);
    EXPECT_EQ(value.dump(2) + "\n", c.text);
    std::vector<std::string> keys;
    for (const auto& item : value.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, c.top_level_keys);
  }
}

TEST(BuiltinPluginsDeathTest, WithoutToolsTheProgramStopsWithTheExpectation) {
  // With an empty ToolRegistry the chat tool is missing, so the audit registration fails first;
  // the regex requires the expectation, a colon, the error dump and one line feed as the whole
  // stderr output.
  EXPECT_EXIT(
      {
        PluginRegistry registry;
        register_builtin_plugins(registry, ToolRegistry{});
      },
      testing::ExitedWithCode(70),
      "^audit package should register with built-in tools: "
      R"(ToolRequirement\(MissingRequiredTool \{ tool_id: "tovik\.model\.chat\.v1" \}\))"
      "\n$");
}

}  // namespace
}  // namespace plugins
