/*
 * Tests PluginRegistry registration and lookup against the built-in tool registry. Small builders
 * make a valid wasm manifest, a pipeline manifest without actions, and pipelines with chosen step
 * slots. Each case changes one thing, then compares the stored record or the error's dump. The
 * failure table fixes which rule wins when two are broken, and checks that a failed registration
 * leaves the registry's size unchanged.
 */
#include "plugins/plugin_registry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugins/builtin_tools.hpp"

namespace plugins {
namespace {

// The default manifest requires tovik.model.chat.v1, so tests that expect success rely on these
// built-in tools providing it as available.
ToolRegistry builtin_tools() {
  ToolRegistry tools;
  register_builtin_tools(tools);
  return tools;
}

// Every field except the id is fixed, so record comparisons reflect only what a test changes.
ActionSpec action(std::string id) {
  return {.id = std::move(id),
          .title = "Title",
          .description = "Description",
          .input_schema = "in.v1",
          .output_schema = "out.v1",
          .model_slot = "main",
          .required_tools = {}};
}

// A manifest that registers against the built-in tools; each case changes what it tests.
AiPluginManifest manifest(std::string id = "quorvel_audit") {
  AiPluginManifest m;
  // Wasm kind, so any pipeline passed with this manifest is dropped at registration.
  m.kind = AiPluginKind::Wasm;
  m.plugin = {.id = std::move(id),
              .name = "Name",
              .version = "0.1.0",
              .plugin_api = "tovik.plugin.v1",
              .description = "Description"};
  m.actions = {action("generate_audit")};
  m.model_slots = {{.id = "main", .fallback = "tovik.default", .required = true}};
  // Matches HOST_VERSION 0.1.0, so the default manifest registers.
  m.requirements.tovik = "^0.1.0";
  m.requirements.tools.required = {"tovik.model.chat.v1"};
  return m;
}

AiPluginManifest pipeline_manifest() {
  AiPluginManifest m = manifest("quorvel_systems");
  m.kind = AiPluginKind::Pipeline;
  // With no actions declared, registering with a pipeline synthesizes run_pipeline. The declared
  // "main" slot stays first.
  m.actions.clear();
  return m;
}

// A pipeline whose steps are named s0, s1, ... and carry the given model slot texts.
AiPluginPipeline pipeline(const std::vector<std::string>& model_slots) {
  AiPluginPipeline p;
  for (std::size_t i = 0; i < model_slots.size(); ++i) {
    // Step ids are s0, s1, ..., so a blank slot at index i is expected to become "s{i}".
    p.steps.push_back({.id = fmt::format("s{}", i),
                       .title = "Step",
                       .skill_path = "skills/step.md",
                       .model_slot = model_slots[i],
                       .output = {}});
  }
  return p;
}

std::vector<std::string> action_ids(const PluginRecord& record) {
  std::vector<std::string> ids;
  for (const ActionSpec& a : record.actions) ids.push_back(a.id);
  return ids;
}

std::vector<std::string> slot_ids(const PluginRecord& record) {
  std::vector<std::string> ids;
  for (const ModelSlotSpec& slot : record.model_slots) ids.push_back(slot.id);
  return ids;
}

// Each case starts with a fresh registry holding "registered", so a size of 1 afterwards shows
// that the failure stored nothing.
TEST(PluginRegistration, RefusesManifestsWithTheFirstFailingRule) {
  // These tails are the reason field and closing brace, appended to each expected prefix.
  const std::string plugin_reason =
      R"(reason: "plugin id must use lowercase letters, digits, '_' or '-' and must not contain dots" })";
  const std::string action_reason =
      R"(reason: "action id must be a local suffix using lowercase letters, digits, '_' or '-'" })";
  struct Case {
    std::string name;
    std::function<void(AiPluginManifest&)> change;
    std::string dump;
  };
  const Case cases[] = {
      {"empty plugin id", [](auto& m) { m.plugin.id = ""; },
       R"(InvalidPluginId { plugin_id: "", )" + plugin_reason},
      {"capital letter", [](auto& m) { m.plugin.id = "Quorvel_audit"; },
       R"(InvalidPluginId { plugin_id: "Quorvel_audit", )" + plugin_reason},
      {"dot", [](auto& m) { m.plugin.id = "quorvel.audit"; },
       R"(InvalidPluginId { plugin_id: "quorvel.audit", )" + plugin_reason},
      {"space", [](auto& m) { m.plugin.id = "quorvel audit"; },
       R"(InvalidPluginId { plugin_id: "quorvel audit", )" + plugin_reason},
      {"non-ascii letter", [](auto& m) { m.plugin.id = "quorv\xC3\xA9l"; },
       "InvalidPluginId { plugin_id: \"quorv\xC3\xA9l\", " + plugin_reason},
      {"bad id before bad api",
       [](auto& m) {
         // Both the id and the interface are wrong; the id error is expected because it is checked
         // first.
         m.plugin.id = "Bad";
         m.plugin.plugin_api = "v2";
       },
       R"(InvalidPluginId { plugin_id: "Bad", )" + plugin_reason},
      {"api v2", [](auto& m) { m.plugin.plugin_api = "tovik.plugin.v2"; },
       R"(UnsupportedPluginApi { plugin_id: "quorvel_audit", expected: "tovik.plugin.v1", actual: "tovik.plugin.v2" })"},
      {"api with a capital", [](auto& m) { m.plugin.plugin_api = "Tovik.plugin.v1"; },
       R"(UnsupportedPluginApi { plugin_id: "quorvel_audit", expected: "tovik.plugin.v1", actual: "Tovik.plugin.v1" })"},
      {"action id with a dot", [](auto& m) { m.actions = {action("ok"), action("gen.audit"), action("")}; },
       R"(InvalidActionId { plugin_id: "quorvel_audit", action_id: "gen.audit", )" + action_reason},
      {"empty action id", [](auto& m) { m.actions = {action("")}; },
       R"(InvalidActionId { plugin_id: "quorvel_audit", action_id: "", )" + action_reason},
      {"bad action id before bad version",
       [](auto& m) {
         // Uppercase "A" fails qualification before the unmatched "^9" version is ever checked.
         m.actions = {action("A")};
         m.requirements.tovik = "^9";
       },
       R"(InvalidActionId { plugin_id: "quorvel_audit", action_id: "A", )" + action_reason},
      {"host version too old", [](auto& m) { m.requirements.tovik = "^0.2"; },
       R"(UnsupportedTovikVersion { plugin_id: "quorvel_audit", requirement: "^0.2", actual: "0.1.0" })"},
      {"strictly greater", [](auto& m) { m.requirements.tovik = ">0.1.0"; },
       R"(UnsupportedTovikVersion { plugin_id: "quorvel_audit", requirement: ">0.1.0", actual: "0.1.0" })"},
      {"no requirement at all", [](auto& m) { m.requirements.tovik = " any version "; },
       R"(UnsupportedTovikVersion { plugin_id: "quorvel_audit", requirement: " any version ", actual: "0.1.0" })"},
      {"bad version before missing plugin",
       [](auto& m) {
         // The empty requirement does not parse, so the version error comes before the absent
         // plugin.
         m.requirements.tovik = "";
         m.requirements.plugins.required = {"absent"};
       },
       R"(UnsupportedTovikVersion { plugin_id: "quorvel_audit", requirement: "", actual: "0.1.0" })"},
      {"first missing plugin is named",
       [](auto& m) { m.requirements.plugins.required = {"first", "registered", "third"}; },
       R"(MissingRequiredPlugin { plugin_id: "quorvel_audit", required_plugin_id: "first" })"},
      {"missing plugin before missing tool",
       [](auto& m) {
         // The plugin check runs before the tool check, so the absent plugin is reported.
         m.requirements.plugins.required = {"absent"};
         m.requirements.tools.required = {"tovik.nothing.v1"};
       },
       R"(MissingRequiredPlugin { plugin_id: "quorvel_audit", required_plugin_id: "absent" })"},
      {"missing tool",
       [](auto& m) { m.requirements.tools.required = {"tovik.model.chat.v1", "tovik.nothing.v1"}; },
       R"(ToolRequirement(MissingRequiredTool { tool_id: "tovik.nothing.v1" }))"},
      {"unavailable tool",
       [](auto& m) { m.requirements.tools.required = {"tovik.offline.v1", "tovik.nothing.v1"}; },
       R"(ToolRequirement(RequiredToolUnavailable { tool_id: "tovik.offline.v1" }))"},
  };

  // Adds a tool copied from the HTTP tool, renamed and marked unavailable. The "unavailable tool"
  // case lists it before a missing tool, so the unavailable one must be reported.
  ToolRegistry tools = builtin_tools();
  ToolDescriptor offline = builtin_http_request_tool();
  offline.id = "tovik.offline.v1";
  offline.available = false;
  tools.register_tool(offline);

  for (const Case& c : cases) {
    PluginRegistry registry;
    // With "registered" present, the "first missing plugin is named" case must report "first", not
    // "third".
    ASSERT_TRUE(registry.register_plugin(manifest("registered"), std::nullopt, tools));
    AiPluginManifest m = manifest();
    c.change(m);
    auto registered = registry.register_plugin(m, std::nullopt, tools);
    ASSERT_FALSE(registered.has_value()) << c.name;
    EXPECT_EQ(dump(registered.error()), c.dump) << c.name;
    EXPECT_EQ(registry.size(), 1u) << c.name;
  }
}

TEST(PluginRegistration, AdmitsHostVersionRequirementsThatMatch) {
  // Each of these requirements must parse and match host version 0.1.0.
  for (const std::string requirement : {"*", "^0.1.0", "0.1", "~0.1.0", ">=0.1, <0.2", "0.x"}) {
    PluginRegistry registry;
    AiPluginManifest m = manifest();
    m.requirements.tovik = requirement;
    EXPECT_TRUE(registry.register_plugin(m, std::nullopt, builtin_tools())) << requirement;
  }
}

TEST(PluginRegistration, StoresQualifiedActionsAndCopiesOfTheManifest) {
  PluginRegistry registry;
  AiPluginManifest m = manifest();
  // Duplicate local ids are allowed and become duplicate qualified ids.
  m.actions = {action("generate_audit"), action("b-2"), action("generate_audit")};
  // Neither a per-action required tool nor an optional tool stops registration, though this id is
  // unregistered.
  m.actions[1].required_tools = {"tovik.not.registered.v1"};  // not tested at registration
  m.requirements.tools.optional = {"tovik.not.registered.v1"};
  m.config.public_schema = "schema.v1";

  auto registered = registry.register_plugin(m, std::nullopt, builtin_tools());
  ASSERT_TRUE(registered.has_value()) << dump(registered.error());
  const PluginRecord& record = **registered;
  // The returned pointer is the stored record itself, not a copy.
  EXPECT_EQ(&record, registry.find("quorvel_audit"));
  EXPECT_EQ(action_ids(record), (std::vector<std::string>{"quorvel_audit.generate_audit",
                                                          "quorvel_audit.b-2",
                                                          "quorvel_audit.generate_audit"}));
  EXPECT_EQ(record.actions[1].required_tools, m.actions[1].required_tools);
  EXPECT_EQ(record.plugin, m.plugin);
  EXPECT_EQ(record.model_slots, m.model_slots);
  EXPECT_EQ(record.requirements, m.requirements);
  EXPECT_EQ(record.config, m.config);
  EXPECT_FALSE(record.pipeline.has_value());
}

TEST(PluginRegistration, GivesAPipelinePluginItsActionAndStepSlots) {
  struct Case {
    std::string name;
    AiPluginManifest manifest;
    std::optional<AiPluginPipeline> pipeline;
    std::vector<std::string> actions;
    std::vector<std::string> slots;
    std::vector<std::string> step_slots;  // as the stored pipeline holds them
  };
  AiPluginManifest with_action = pipeline_manifest();
  with_action.actions = {action("run")};
  AiPluginManifest wasm = manifest("quorvel_systems");
  wasm.actions.clear();

  // In the second case, "main" is declared, "shared" is added once, and the step using "main"
  // reuses the declared slot. The tab-and-space text and the multi-byte text count as blank and
  // become s3 and s4.
  const Case cases[] = {
      {"six steps without slots", pipeline_manifest(), pipeline({"", "", "", "", "", ""}),
       {"quorvel_systems.run_pipeline"},
       {"main", "s0", "s1", "s2", "s3", "s4", "s5"},
       {"s0", "s1", "s2", "s3", "s4", "s5"}},
      {"shared, declared and blank slots", pipeline_manifest(),
       pipeline({"shared", "shared", "main", " \t", "\xE3\x80\x80"}),
       {"quorvel_systems.run_pipeline"},
       {"main", "shared", "s3", "s4"},
       {"shared", "shared", "main", "s3", "s4"}},
      {"slot names are not trimmed", pipeline_manifest(), pipeline({" x "}),
       {"quorvel_systems.run_pipeline"}, {"main", " x "}, {" x "}},
      {"declared actions are kept", with_action, pipeline({""}),
       {"quorvel_systems.run"}, {"main", "s0"}, {"s0"}},
      {"pipeline kind without a document", pipeline_manifest(), std::nullopt, {}, {"main"}, {}},
      {"wasm kind drops the document", wasm, pipeline({""}), {}, {"main"}, {}},
  };
  for (const Case& c : cases) {
    PluginRegistry registry;
    auto registered = registry.register_plugin(c.manifest, c.pipeline, builtin_tools());
    ASSERT_TRUE(registered.has_value()) << c.name << ": " << dump(registered.error());
    const PluginRecord& record = **registered;
    EXPECT_EQ(action_ids(record), c.actions) << c.name;
    EXPECT_EQ(slot_ids(record), c.slots) << c.name;
    // Starts at the declared count, so only the slots that steps added are checked for their
    // defaults.
    for (std::size_t i = c.manifest.model_slots.size(); i < record.model_slots.size(); ++i) {
      EXPECT_EQ(record.model_slots[i].fallback, "tovik.default") << c.name;
      EXPECT_TRUE(record.model_slots[i].required) << c.name;
    }
    std::vector<std::string> step_slots;
    if (record.pipeline) {
      for (const auto& step : record.pipeline->steps) step_slots.push_back(step.model_slot);
    }
    EXPECT_EQ(step_slots, c.step_slots) << c.name;
    // Every pipeline these cases store has at least one step, so an empty expected list means no
    // pipeline is stored.
    EXPECT_EQ(record.pipeline.has_value(), !c.step_slots.empty()) << c.name;
  }
}

TEST(PluginRegistration, SynthesizedActionDescribesThePipeline) {
  PluginRegistry registry;
  auto registered = registry.register_plugin(pipeline_manifest(), pipeline({""}), builtin_tools());
  ASSERT_TRUE(registered.has_value());
  // The synthesized action has no model slot and requires only the chat tool; its schemas derive
  // from the plugin id.
  const ActionSpec expected{
      .id = "quorvel_systems.run_pipeline",
      .title = "Run pipeline",
      .description = "Run this pipeline-only plugin from its packaged pipeline.json and skills.",
      .input_schema = "quorvel_systems.pipeline.input.v1",
      .output_schema = "quorvel_systems.pipeline.output.v1",
      .model_slot = std::nullopt,
      .required_tools = {"tovik.model.chat.v1"},
  };
  ASSERT_EQ((**registered).actions.size(), 1u);
  EXPECT_EQ((**registered).actions.front(), expected);
}

TEST(PluginRegistration, SameIdAgainReplacesTheRecord) {
  PluginRegistry registry;
  ASSERT_TRUE(registry.register_plugin(manifest(), std::nullopt, builtin_tools()));
  AiPluginManifest second = manifest();
  second.plugin.name = "Second";
  ASSERT_TRUE(registry.register_plugin(second, std::nullopt, builtin_tools()));
  EXPECT_EQ(registry.size(), 1u);
  // Registering the same id again keeps one entry, and that entry holds the later manifest.
  EXPECT_EQ(registry.find("quorvel_audit")->plugin.name, "Second");
}

TEST(PluginRegistration, RequiredPluginsMustBeRegisteredEarlier) {
  PluginRegistry registry;
  AiPluginManifest dependent = manifest("b");
  dependent.requirements.plugins.required = {"a"};
  // Fails while "a" is absent, then succeeds once "a" is registered.
  EXPECT_FALSE(registry.register_plugin(dependent, std::nullopt, builtin_tools()));
  ASSERT_TRUE(registry.register_plugin(manifest("a"), std::nullopt, builtin_tools()));
  EXPECT_TRUE(registry.register_plugin(dependent, std::nullopt, builtin_tools()));
}

TEST(PluginRegistry, FindsActionsByExactQualifiedIdInPluginOrder) {
  PluginRegistry registry;
  AiPluginManifest audit = manifest();
  audit.actions = {action("generate_audit"), action("generate_audit")};
  audit.actions[0].title = "First";
  AiPluginManifest other = manifest("aa");
  other.actions = {action("x")};
  // Registered out of id order: lookup still walks the plugins in byte order.
  ASSERT_TRUE(registry.register_plugin(audit, std::nullopt, builtin_tools()));
  ASSERT_TRUE(registry.register_plugin(other, std::nullopt, builtin_tools()));
  // "aa" sorts before "quorvel_audit" by bytes, so it comes first even though it was registered
  // second.
  EXPECT_EQ(registry.begin()->first, "aa");

  const auto found = registry.find_action("quorvel_audit.generate_audit");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->plugin.plugin.id, "quorvel_audit");
  // Both actions share the qualified id; the first declared one, titled "First", wins.
  EXPECT_EQ(found->action.title, "First");
  EXPECT_EQ(registry.find_action("aa.x")->plugin.plugin.id, "aa");

  // An unqualified id, a different case, surrounding spaces, an empty local part and an empty id
  // all miss, because matching is exact.
  for (const std::string missing : {"generate_audit", "Quorvel_audit.generate_audit",
                                    " quorvel_audit.generate_audit",
                                    "quorvel_audit.generate_audit ", "quorvel_audit.", ""}) {
    EXPECT_FALSE(registry.find_action(missing).has_value()) << '"' << missing << '"';
  }
}

}  // namespace
}  // namespace plugins
