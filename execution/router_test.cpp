/*
 * Checks how the router reads replies against the built-in plugins and small demo registries, how
 * it normalizes and prefix-matches candidates, the layout of the prompt, and the registry built
 * for one routed call.
 */
#include "execution/router.hpp"

#include <gtest/gtest.h>

#include "execution/execution_test_support.hpp"

namespace execution {
namespace {

// Both built-in plugin ids begin with "quorvel", so short prefixes of them are ambiguous.
constexpr std::string_view audit = "quorvel_audit.generate_audit";
constexpr std::string_view systems = "quorvel_systems.run_pipeline";

plugins::PluginRegistry builtin_plugins() {
  plugins::PluginRegistry plugins;
  plugins::register_builtin_plugins(plugins, testing::builtin_tools());
  return plugins;
}

// An object holding the action under "action", then `arrays` nested arrays under "x".
std::string nested_reply(int arrays) {
  // The outer object is one level, so nested_reply(127) reaches a depth of 128, the deepest the
  // router reads, and nested_reply(128) goes one level past it.
  return R"({"action":"quorvel_audit.generate_audit","x":)" + std::string(arrays, '[') +
         std::string(arrays, ']') + "}";
}

TEST(ParseRouterReply, FindsTheRegisteredActionTheReplyNames) {
  struct Case {
    std::string reply;
    std::optional<std::string_view> expected;
  };
  // Brackets are not trimmed and matching is case-sensitive, so the bracketed and upper-case ids
  // find nothing. "quorvel.generate" finds the audit action only because "_audit" is removed.
  // "quorvel_sys" is unique because the audit id continues "quorvel_a".
  const Case cases[] = {
      {"quorvel_audit.generate_audit", audit},
      {"quorvel_audit.generate_audit because the user wants an audit", audit},
      {"quorvel_audit.generate_auditing", std::nullopt},
      {"`quorvel_audit.generate_audit`.", audit},
      {" \"quorvel_systems.run_pipeline\"; ", systems},
      {"[quorvel_audit.generate_audit]", std::nullopt},
      {"QUORVEL_AUDIT.GENERATE_AUDIT", std::nullopt},
      {"quorvel_audit", audit},
      {"quorvel_sys", systems},
      {"quorvel", std::nullopt},
      {"quorvel.generate", audit},
      {R"({"action": "quorvel_audit.generate_audit"})", audit},
      {R"( {"action": 7, "action_id": "quorvel_systems.run_pipeline"} )", systems},
      {R"({"action": "quorvel"})", std::nullopt},
      // A byte-order mark is not white space: the reply is then no JSON object.
      {"\xEF\xBB\xBF{\"action\":\"quorvel_systems\"}", std::nullopt},
      {R"(["quorvel_systems.run_pipeline", 1])", std::nullopt},
      {"quorvel_systems.run_pipeline\nIt runs the whole pipeline.", systems},
      {"\r\n  \n quorvel_audit.generate_audit\r\nThe user asks for an audit.", audit},
      {"Sure, here is my choice:\nquorvel_audit.generate_audit", std::nullopt},
      {"", std::nullopt},
      {"direct_model", std::nullopt},
      {nested_reply(127), audit},
      {nested_reply(128), std::nullopt},
  };
  const plugins::PluginRegistry plugins = builtin_plugins();
  for (const Case& c : cases) {
    EXPECT_EQ(parse_router_reply(c.reply, plugins), c.expected) << c.reply;
  }
}

TEST(ParseRouterReply, ExactIdWinsOverAnIdItBegins) {
  plugins::PluginRegistry plugins;
  // "ask_more" begins with "ask", so the exact rule and the unique-prefix rule give different
  // answers on these two ids.
  ASSERT_TRUE(plugins.register_plugin(
      testing::demo_manifest("demo", {testing::demo_action("ask"), testing::demo_action("ask_more")}),
      std::nullopt, {}));
  EXPECT_EQ(parse_router_reply("demo.ask", plugins), "demo.ask");
  // "demo.ask_m" is no exact id, but only demo.ask_more begins with it.
  EXPECT_EQ(parse_router_reply("demo.ask_m", plugins), "demo.ask_more");
  // "demo.as" begins both ids, so there is no unique prefix and no action.
  EXPECT_EQ(parse_router_reply("demo.as", plugins), std::nullopt);
}

TEST(NormalizeRouteCandidate, TrimsWhiteSpaceAndQuotingPunctuationOnly) {
  // Only the ends are trimmed: inner commas and full stops stay, and parentheses, colons and
  // brackets are not treated as punctuation. A text of nothing but spaces and punctuation becomes
  // empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \"'`,.;{}id}{;.,`'\" ", "id"},
      {"' \" id \" '", "id"},
      {"\u00a0\u2003id\u3000\n", "id"},
      {"a.b, c", "a.b, c"},
      {"(id): ", "(id):"},
      {"[id]", "[id]"},
      {" .,; ", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_route_candidate(text), expected) << text;
}

TEST(MatchActionPrefix, MatchesIdsWithOrWithoutTheAuditMarker) {
  const std::vector<std::string_view> ids{"a_audit.x_audit", "a_audit.y", "b.z"};
  using Matches = std::vector<std::string_view>;
  EXPECT_EQ(match_action_prefix(ids, "a_audit.x"), (Matches{"a_audit.x_audit"}));
  EXPECT_EQ(match_action_prefix(ids, "a.x"), (Matches{"a_audit.x_audit"}));
  EXPECT_EQ(match_action_prefix(ids, "a"), (Matches{"a_audit.x_audit", "a_audit.y"}));
  EXPECT_EQ(match_action_prefix(ids, "c"), Matches{});
}

TEST(BuildRouterPrompt, ListsActionsInPluginIdOrderThenTheText) {
  plugins::PluginRegistry plugins;
  ASSERT_TRUE(plugins.register_plugin(testing::demo_manifest("zeta", {testing::demo_action("one")}),
                                      std::nullopt, {}));
  ASSERT_TRUE(plugins.register_plugin(
      testing::demo_manifest("alpha", {testing::demo_action("two"), testing::demo_action("one")}),
      std::nullopt, {}));
  // zeta is registered before alpha, yet alpha is listed first. Within alpha, "two" comes before
  // "one" because that is the order in which they are declared.
  EXPECT_EQ(build_router_prompt(plugins, "  first line\nsecond  "),
            "ACTIONS\n"
            "- id=alpha.two plugin=alpha plugin_description=alpha description action_description=two description "
            "input_schema=two.input.v1 output_schema=two.output.v1\n"
            "- id=alpha.one plugin=alpha plugin_description=alpha description action_description=one description "
            "input_schema=one.input.v1 output_schema=one.output.v1\n"
            "- id=zeta.one plugin=zeta plugin_description=zeta description action_description=one description "
            "input_schema=one.input.v1 output_schema=one.output.v1\n"
            "USER\n"
            "  first line\nsecond  ");
}

TEST(BuildRoutingRegistry, HoldsTheRuntimesModelsAndTheBuiltIns) {
  const testing::ScriptedRuntime scripted = testing::scripted_runtime();
  const plugins::Registry registry = build_routing_registry(scripted.runtime);

  // Expects the runtime's routing endpoint "router" and default endpoint "writer" as the
  // selection, in that field order.
  EXPECT_EQ(registry.model_selection, (plugins::ModelSelection{"router", "writer"}));
  ASSERT_EQ(registry.model_endpoints.size(), 2u);
  EXPECT_EQ(registry.model_endpoints.at("writer"), scripted.runtime.endpoints[1]);
  // Only the built-in tools are present, and since no run has been recorded yet, the journal is
  // empty.
  EXPECT_EQ(registry.tools.size(), 3u);
  EXPECT_TRUE(registry.plugins.find_action(audit).has_value());
  EXPECT_TRUE(registry.plugins.find_action(systems).has_value());
  EXPECT_TRUE(registry.events.empty());
}

}  // namespace
}  // namespace execution
