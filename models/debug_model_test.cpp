/*
 * Table-driven tests of the debug model provider. Each Case names an endpoint id, the messages and
 * the exact expected text, and expect_answers runs every row through one single-threaded runtime,
 * checking the text and the fixed usage of one prompt and one completion token. The suites cover
 * routing and category prompts on the router endpoint, audit documents and echoes elsewhere, and
 * dispatch through the provider map.
 */
#include "models/debug_model.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/async/runtime.hpp"

namespace models {
namespace {

// Shaped like the router's user message: the action list, then the user's text.
std::string routing_prompt(const std::string& user_text) {
  // Ends in "USER\n" followed by the text, so the provider reads only user_text. A user_text that
  // itself holds "USER\n" moves the cut further, and the last routing row relies on that.
  return "ACTIONS\n"
         "- id=quorvel_audit.generate_audit plugin=quorvel_audit plugin_description=Audits action_description=Audit "
         "input_schema=in output_schema=out\n"
         "- id=quorvel_systems.run_pipeline plugin=quorvel_systems plugin_description=Systems pipeline "
         "action_description=Run the pipeline input_schema=in output_schema=out\n"
         "USER\n" +
         user_text;
}

// Shaped like the audit action's category prompt, whose instructions name every category.
std::string category_prompt(const std::string& user_text) {
  // Has no "ACTIONS", so on the router it falls through to category classification. The category
  // words in its instructions sit before the USER line and are cut away, which is why "help me"
  // gives "brand".
  return "Choose exactly one audit category from this list: audience, brand, offer, content.\n"
         "Return only the category id.\n\nUSER\n" +
         user_text;
}

// Holds both "SKILL\n" and "FORMAT\n" in one message, the pair that marks an audit prompt on
// non-router endpoints.
std::string audit_prompt(const std::string& user_text) {
  return "SKILL\n---\nname: offer-value-ladder-system\n---\n# Offer\n\nFORMAT\n# Quorvel Audit Result Format\n\nUSER\n" +
         user_text;
}

// Spelled out by concatenation rather than through the provider's template, so each row compares
// exact bytes, key order included; category is inserted unescaped.
std::string audit_document(const std::string& category) {
  return R"({"schema":"quorvel_audit.result.output.v1","category":")" + category +
         R"(","summary":"Debug audit generated through Tovik model flow.","findings":[],"opportunities":[],)"
         R"("risks":[],"recommendations":[],"email_report":"Debug email report.","quality":{"confidence":100,)"
         R"("facts":[],"assumptions":[],"hypotheses":[],"needs_confirmation":[]}})";
}

// Of these fields the debug provider's answer reads only id; kind matters in the provider-map
// test, where the endpoints differ by kind.
ModelEndpoint make_endpoint(std::string id, ModelProviderKind kind = ModelProviderKind::OpenAiCompatible,
                            bool enabled = true) {
  ModelEndpoint endpoint;
  endpoint.id = std::move(id);
  endpoint.model_id = "test-model";
  endpoint.enabled = enabled;
  endpoint.kind = kind;
  return endpoint;
}

ChatMessage user(std::string text) { return {ChatRole::User, std::move(text)}; }
ChatMessage system(std::string text) { return {ChatRole::System, std::move(text)}; }
ChatMessage assistant(std::string text) { return {ChatRole::Assistant, std::move(text)}; }

// name is passed to SCOPED_TRACE, so a failure reports which row it came from.
struct Case {
  std::string name;
  std::string endpoint_id;
  std::vector<ChatMessage> messages;
  std::string expected;
};

// ASSERT_TRUE returns from this function, so one failed call skips the remaining rows. The
// TextFormat and the 32-token limit are not read by the debug provider.
void expect_answers(const std::vector<Case>& cases) {
  support::async::Runtime runtime(1);
  const DebugModelProvider provider(ModelProviderKind::OpenAiCompatible);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ModelEndpoint endpoint = make_endpoint(c.endpoint_id);
    const ChatRequest request{c.messages, TextFormat{}, 32};
    const ChatResult result = runtime.block_on(provider.chat(endpoint, request));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, c.expected);
    EXPECT_EQ(result->usage, (TokenUsage{1, 1}));
  }
}

TEST(DebugModel, RoutingPromptsOnTheRouterEndpoint) {
  const std::string system_prompt = "You are Tovik router. Return exactly one action id from the provided actions.";
  // Lowering is Unicode-aware here, so "Системы" matches "систем". "fallback" is tested before
  // "pipeline", and a text with no "USER\n" is read whole, so "pipeline" in the ACTIONS text
  // counts.
  expect_answers({
      // The action list mentions "pipeline" and "systems"; only the user's part counts.
      {"plain request", "debug_router", {system(system_prompt), user(routing_prompt("Audit my offer"))},
       "quorvel_audit.generate_audit"},
      {"capital fallback", "debug_router", {user(routing_prompt("Use the Fallback"))}, "direct_model"},
      {"default model", "debug_router", {user(routing_prompt("ask the DEFAULT MODEL please"))}, "direct_model"},
      {"fallback wins over pipeline", "debug_router", {user(routing_prompt("pipeline or fallback"))}, "direct_model"},
      {"pipeline", "debug_router", {user(routing_prompt("run the Pipeline"))}, "quorvel_systems.run_pipeline"},
      {"systems", "debug_router", {user(routing_prompt("SYSTEMS check"))}, "quorvel_systems.run_pipeline"},
      {"cyrillic capital", "debug_router", {user(routing_prompt("Запусти Системы"))}, "quorvel_systems.run_pipeline"},
      {"only the last USER line counts", "debug_router", {user(routing_prompt("fallback\nUSER\naudit it"))},
       "quorvel_audit.generate_audit"},
      {"USER without a line break: whole text", "debug_router", {user("ACTIONS pipeline USER audit")},
       "quorvel_systems.run_pipeline"},
      {"last user message is the one read", "debug_router",
       {user(routing_prompt("fallback")), assistant("direct_model"), user(routing_prompt("audit"))},
       "quorvel_audit.generate_audit"},
      {"same prompt elsewhere is a plain question", "debug_default", {user(routing_prompt("Use the Fallback"))},
       "default model response: " + routing_prompt("Use the Fallback")},
  });
}

TEST(DebugModel, CategoryPromptsOnTheRouterEndpoint) {
  // Categories are tried as "audience", "offer", then "content", so "my content and my offer"
  // gives "offer". Lowercase "user\n" is no marker, so the whole text is scanned. On the router an
  // audit prompt is only classified, and its "# Offer" heading precedes the USER line.
  expect_answers({
      {"audience", "debug_router", {user(category_prompt("Who is my AUDIENCE?"))}, "audience"},
      {"offer before content", "debug_router", {user(category_prompt("my content and my offer"))}, "offer"},
      {"content", "debug_router", {user(category_prompt("a content plan"))}, "content"},
      {"unknown-category first", "debug_router", {user(category_prompt("audience unknown-category"))}, "unknown"},
      {"the word unknown alone", "debug_router", {user(category_prompt("unknown things"))}, "brand"},
      {"no category word", "debug_router", {user(category_prompt("help me"))}, "brand"},
      // The Kelvin sign lower-cases to "k" in Unicode, but only ASCII letters are lowered here.
      {"ASCII lowering only", "debug_router", {user(category_prompt("UN\u212ANOWN-CATEGORY"))}, "brand"},
      {"ASCII capitals", "debug_router", {user(category_prompt("UNKNOWN-CATEGORY"))}, "unknown"},
      {"no user message", "debug_router", {system("Classify the audit category.")}, "brand"},
      {"markers are case-sensitive", "debug_router", {user("actions\nuser\nfallback offer")}, "offer"},
      {"ACTIONS without USER", "debug_router", {user("ACTIONS content")}, "content"},
      {"audit prompt on the router", "debug_router", {user(audit_prompt("our audience"))}, "audience"},
  });
}

TEST(DebugModel, AuditPromptsOnOtherEndpoints) {
  // Audit markers may sit in any one message, but the category comes from the last user message,
  // so "then content" wins over "first offer".
  expect_answers({
      {"sections in the user message", "debug_default",
       {system("Generate the requested audit JSON."), user(audit_prompt("Who is our Audience?"))},
       audit_document("audience")},
      {"sections in a system message, category from the last user message", "debug_default",
       {system("SKILL\nskill\n\nFORMAT\nformat"), user("first offer"), user("then content")},
       audit_document("content")},
      {"no category word", "cli_default", {user(audit_prompt("just audit"))}, audit_document("brand")},
      {"unknown-category", "debug_default", {user(audit_prompt("unknown-category"))}, audit_document("unknown")},
      {"markers need their line breaks", "debug_default", {user("SKILL: x FORMAT: y")},
       "default model response: SKILL: x FORMAT: y"},
      {"both markers needed in one message", "debug_default", {system("SKILL\nx"), user("FORMAT\ny")},
       "default model response: FORMAT\ny"},
  });

  // ordered_json keeps keys in document order, so this checks both that the text parses and that
  // the key order holds.
  const auto document = nlohmann::ordered_json::parse(audit_document("offer"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "category", "summary", "findings", "opportunities", "risks",
                                            "recommendations", "email_report", "quality"}));
}

TEST(DebugModel, OtherPromptsEchoTheLastUserText) {
  // The echo takes the last user message even when a system message follows it, keeps the text
  // untrimmed, and with no user message appends an empty string.
  expect_answers({
      {"plain question", "debug_default", {user("What time is it?")}, "default model response: What time is it?"},
      {"text kept as given", "debug_default", {user("  two\nlines \n")}, "default model response:   two\nlines \n"},
      {"last user message", "debug_default", {user("first"), assistant("reply"), user("second"), system("note")},
       "default model response: second"},
      {"no user message", "debug_default", {system("only system")}, "default model response: "},
      {"no messages at all", "debug_default", {}, "default model response: "},
  });
}

TEST(DebugModel, ServesTheKindItWasMadeForThroughTheProviderMap) {
  // Two providers of different kinds are registered; lookup by kind finds the matching one, and an
  // unregistered kind gives nullptr.
  ModelProviders providers;
  providers.register_provider(std::make_unique<DebugModelProvider>(ModelProviderKind::OpenAiCompatible));
  providers.register_provider(std::make_unique<DebugModelProvider>(ModelProviderKind::OpenAi));
  ASSERT_NE(providers.find(ModelProviderKind::OpenAi), nullptr);
  EXPECT_EQ(providers.find(ModelProviderKind::OpenAi)->kind(), ModelProviderKind::OpenAi);
  EXPECT_EQ(providers.find(ModelProviderKind::Claude), nullptr);

  const plugins::IdMap<ModelEndpoint> endpoints = {
      {"debug_router", make_endpoint("debug_router", ModelProviderKind::OpenAiCompatible)},
      {"debug_default", make_endpoint("debug_default", ModelProviderKind::OpenAi)},
  };
  support::async::Runtime runtime(1);
  const ChatRequest route{{user(routing_prompt("use fallback"))}, TextFormat{}, 128};
  const ChatRequest question{{user("hi")}, TextFormat{}, 1024};
  // Each endpoint has a different kind, yet the answers follow only the endpoint id; the results
  // are dereferenced without a has_value check.
  EXPECT_EQ(runtime.block_on(chat_with_model(providers, endpoints, "debug_router", route))->text, "direct_model");
  EXPECT_EQ(runtime.block_on(chat_with_model(providers, endpoints, "debug_default", question))->text,
            "default model response: hi");
}

}  // namespace
}  // namespace models
