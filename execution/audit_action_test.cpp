/*
 * Tests the audit prompts and the audit executor. It first checks the embedded documents against
 * their files on disk, category parsing, and the exact text of both prompts. It then runs execute
 * end to end against a scripted provider that answers by endpoint id and records every request it
 * receives. The fixture's registry holds the built-in plugins and two endpoints: the category
 * router slot reaches "router" and the generation slot reaches "writer". Each case checks the
 * returned error or reply and the number of model calls made, which shows where execute stopped.
 */
#include "execution/audit_action.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "execution/audit_prompts.hpp"
#include "execution/embedded_documents.hpp"
#include "plugins/builtin_plugins.hpp"
#include "plugins/builtin_tools.hpp"
#include "support/async/runtime.hpp"
#include "support/text/white_space.hpp"

namespace execution {
namespace {

// Reads the file as raw bytes from AUDIT_DOCUMENTS_DIR. A file that cannot be read gives an empty
// string, which the tests assert against.
std::string read_document(std::string_view file_name) {
  std::ifstream in(fmt::format("{}/{}", AUDIT_DOCUMENTS_DIR, file_name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The prompts embed trimmed documents, so expected texts are built from trimmed files too.
std::string trimmed(std::string_view text) { return std::string(support::text::trim_white_space(text)); }

TEST(EmbeddedDocuments, CarryTheMarkdownFilesByteForByte) {
  const std::vector<std::pair<std::string_view, std::string_view>> documents = {
      {"personal-brand-system.md", documents::personal_brand_system()},
      {"offer-value-ladder-system.md", documents::offer_value_ladder_system()},
      {"brand-content-strategy-system.md", documents::brand_content_strategy_system()},
      {"audience-opportunity-system.md", documents::audience_opportunity_system()},
      {"audit-result-format.md", documents::audit_result_format()},
  };
  // Compared with == inside EXPECT_TRUE rather than EXPECT_EQ, so a mismatch prints only the two
  // sizes instead of both whole documents.
  for (const auto& [file_name, embedded] : documents) {
    const std::string on_disk = read_document(file_name);
    ASSERT_FALSE(on_disk.empty()) << file_name;
    EXPECT_TRUE(embedded == on_disk) << file_name << ": " << embedded.size() << " bytes embedded, "
                                     << on_disk.size() << " on disk";
  }
}

// Trimming covers Unicode white space such as U+3000 and U+00A0, but matching is exact and case
// sensitive: "Brand" and "brands" fail.
TEST(AuditCategory, ParsesOnlyExactIdsAfterTrimming) {
  const std::vector<std::pair<std::string, std::optional<AuditCategory>>> cases = {
      {"brand", AuditCategory::Brand},
      {"offer", AuditCategory::Offer},
      {"content", AuditCategory::Content},
      {" \taudience\n", AuditCategory::Audience},
      {"\u3000offer\u00a0", AuditCategory::Offer},
      {"Brand", std::nullopt},
      {"brands", std::nullopt},
      {"brand offer", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(AuditCategory::parse(text), expected) << text;

  // Round trip: every category's id parses back to that category.
  for (const AuditCategory category :
       {AuditCategory::Brand, AuditCategory::Offer, AuditCategory::Content, AuditCategory::Audience}) {
    EXPECT_EQ(AuditCategory::parse(category.id()), category) << category.id();
  }
}

// Unlike parse, the reply reader lower-cases the text and searches it for substrings. "rebranding"
// therefore gives Brand, and text made only of wrapping characters is left empty and gives none.
TEST(ParseAuditCategoryReply, FindsTheFirstIdInSearchOrderAnywhereInTheReply) {
  const std::vector<std::pair<std::string, std::optional<AuditCategory>>> cases = {
      {"brand", AuditCategory::Brand},
      {"Brand.", AuditCategory::Brand},
      {"  `CONTENT`\n", AuditCategory::Content},
      {"{\"category\": \"offer\"}", AuditCategory::Offer},
      {"'audience'", AuditCategory::Audience},
      {"rebranding", AuditCategory::Brand},
      // The search order decides, not the position in the reply.
      {"offer, then brand", AuditCategory::Brand},
      {"content for this audience", AuditCategory::Audience},
      {"brand for my audience", AuditCategory::Audience},
      {"offer content", AuditCategory::Offer},
      {"I cannot tell", std::nullopt},
      {"{\"\"}` '", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [reply, expected] : cases) EXPECT_EQ(parse_audit_category_reply(reply), expected) << reply;
}

// Only the ends are trimmed; the blank line and the leading space inside the text survive.
TEST(CategoryRouterPrompt, ListsTheIdsAndEndsWithTheTrimmedText) {
  const std::string head =
      "Choose exactly one audit category from this list: audience, brand, offer, content.\n"
      "Return only the category id.\n\nUSER\n";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Audit my brand", head + "Audit my brand"},
      {" \u3000Line one\n\n line two\t\n", head + "Line one\n\n line two"},
      {"", std::nullopt},
      {" \n\t\u00a0\u2003", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto prompt = build_category_router_prompt(text);
    if (expected) {
      EXPECT_EQ(prompt, *expected) << text;
    } else {
      EXPECT_EQ(prompt, std::unexpected(EmptyUserText{})) << text;
    }
  }
  // The formatter is what the executor's error message prints after "failed to build ... prompt:
  // ".
  EXPECT_EQ(fmt::format("{}", EmptyUserText{}), "EmptyUserText");
}

// Each category must select its own skill document, identified by the name line of its front
// matter.
TEST(AuditPrompt, JoinsTheCategorySkillTheFormatAndTheTrimmedText) {
  const std::vector<std::pair<AuditCategory, std::string_view>> cases = {
      {AuditCategory::Brand, "personal-brand-system"},
      {AuditCategory::Offer, "offer-value-ladder-system"},
      {AuditCategory::Content, "brand-content-strategy-system"},
      {AuditCategory::Audience, "audience-opportunity-system"},
  };
  const std::string format = trimmed(read_document("audit-result-format.md"));
  for (const auto& [category, skill_name] : cases) {
    const auto built = build_audit_prompt("\n  How do I grow?  \n", category);
    ASSERT_TRUE(built.has_value()) << skill_name;
    EXPECT_EQ(built->input, "How do I grow?");
    EXPECT_EQ(built->category, category);
    // rfind with position 0 equal to 0 is a starts-with check.
    EXPECT_EQ(built->prompt.rfind(fmt::format("SKILL\n---\nname: {}\n", skill_name), 0), 0u) << skill_name;
    EXPECT_TRUE(built->prompt.ends_with("\n\nUSER\nHow do I grow?")) << skill_name;
    const std::string skill = trimmed(read_document(fmt::format("{}.md", skill_name)));
    EXPECT_TRUE(built->prompt == fmt::format("SKILL\n{}\n\nFORMAT\n{}\n\nUSER\nHow do I grow?", skill, format))
        << skill_name;
  }
  // Text made only of white space has nothing left after trimming, so no prompt is built.
  EXPECT_FALSE(build_audit_prompt(" \n ", AuditCategory::Brand).has_value());
}

// A model back end that answers by endpoint id and records every request it receives.
struct ReceivedCall {
  std::string endpoint_id;
  models::ChatRequest request;
};

// Answers only endpoint ids present in the map; any other id fails with ProviderFailed.
class ScriptedProvider final : public models::ModelProvider {
 public:
  ScriptedProvider(std::map<std::string, models::ChatResult> answers, std::vector<ReceivedCall>& received)
      : answers_(std::move(answers)), received_(received) {}

  models::ModelProviderKind kind() const override { return models::ModelProviderKind::OpenAiCompatible; }

  asio::awaitable<models::ChatResult> chat(const models::ModelEndpoint& endpoint,
                                           const models::ChatRequest& request) const override {
    // Recorded before the lookup, so a call with nothing scripted still counts in the call total.
    received_.push_back({endpoint.id, request});
    const auto answer = answers_.find(endpoint.id);
    if (answer == answers_.end()) {
      co_return std::unexpected(models::ProviderFailed{fmt::format("nothing scripted for {}", endpoint.id)});
    }
    co_return answer->second;
  }

 private:
  std::map<std::string, models::ChatResult> answers_;
  // Borrows the fixture's vector, which outlives every provider built in run.
  std::vector<ReceivedCall>& received_;
};

// Fixed usage of 1 and 1 tokens; only the success test checks usage, with its own response.
models::ChatResult answer(std::string text) { return models::ChatResponse{std::move(text), models::TokenUsage{1, 1}}; }

models::ChatResult failure(std::string message) { return std::unexpected(models::ProviderFailed{std::move(message)}); }

// The built-in plugins, a routing endpoint "router" and a default endpoint "writer".
plugins::Registry audit_registry() {
  plugins::Registry registry;
  plugins::register_builtin_tools(registry.tools);
  plugins::register_builtin_plugins(registry.plugins, registry.tools);
  // Both endpoints share model id "m"; only their ids tell them apart for the scripted provider.
  for (const char* id : {"router", "writer"}) {
    models::ModelEndpoint endpoint;
    endpoint.id = id;
    endpoint.model_id = "m";
    registry.model_endpoints.emplace(id, std::move(endpoint));
  }
  // Cases that reset this selection make slot resolution fail before any provider call.
  registry.model_selection = plugins::ModelSelection{"router", "writer"};
  return registry;
}

class AuditActionTest : public ::testing::Test {
 protected:
  // A request for the audit plugin's generate action whose generation slot resolves to "writer" in
  // this registry.
  static PluginActionRequest audit_request(std::string input) {
    PluginActionRequest request;
    request.run_id = "run-1";
    request.task_id = "task-1";
    request.input = std::move(input);
    request.plugin_id = "quorvel_audit";
    request.action_id = "quorvel_audit.generate_audit";
    request.model_slot = ModelSlotRef{"audit_generation", "tovik.default"};
    return request;
  }

  // Builds fresh providers on each call. The executor borrows them, and they stay alive until
  // block_on returns.
  ActionResult run(const PluginActionRequest& request, std::map<std::string, models::ChatResult> answers,
                   models::SecretTokens secrets = {}) {
    models::ModelProviders providers;
    providers.register_provider(std::make_unique<ScriptedProvider>(std::move(answers), received));
    const AuditActionExecutor executor(providers, std::move(secrets));
    return runtime.block_on(executor.execute(registry, request));
  }

  support::async::Runtime runtime{1};
  plugins::Registry registry = audit_registry();
  std::vector<ReceivedCall> received;
};

// One table drives every failure path. model_calls shows how many requests reached the provider
// before the failure stopped execute.
TEST_F(AuditActionTest, FailsAtTheFirstBrokenStepWithItsError) {
  using Change = std::function<void(PluginActionRequest&, plugins::Registry&)>;
  struct Case {
    std::string name;
    Change change;
    std::map<std::string, models::ChatResult> answers;
    ExecutionError expected;
    std::size_t model_calls;
  };
  const auto no_change = [](PluginActionRequest&, plugins::Registry&) {};
  // The unknown plugin and the plugin without the slot must give the same message.
  const auto slot_missing = PluginActionFailed{"Quorvel Audit category router model slot is missing"};
  const std::vector<Case> cases = {
      {"plugin without a category slot",
       [](PluginActionRequest& request, plugins::Registry&) {
         request.plugin_id = "quorvel_systems";
         request.action_id = "quorvel_systems.run_pipeline";
         // Swaps in a plugin that declares no category_router slot and an action with no
         // generation slot, so the first check fails with zero calls.
         request.model_slot.reset();
       },
       {}, slot_missing, 0},
      {"plugin not registered",
       [](PluginActionRequest& request, plugins::Registry&) { request.plugin_id = "quorvel_elsewhere"; },
       {}, slot_missing, 0},
      {"blank input", [](PluginActionRequest& request, plugins::Registry&) { request.input = " \t\u3000\n"; },
       {}, PluginActionFailed{"failed to build category router prompt: EmptyUserText"}, 0},
      {"category slot does not resolve",
       [](PluginActionRequest&, plugins::Registry& registry) { registry.model_selection.reset(); },
       {}, ModelSelectionNotConfigured{}, 0},
      {"category call fails", no_change, {{"router", failure("rate limited")}},
       ModelFailure{models::ProviderFailed{"rate limited"}}, 1},
      {"category reply names no category", no_change, {{"router", answer(" I cannot tell.\n\x1b[2J\u202e")}},
       PluginActionFailed{"category router returned unsupported category:  I cannot tell.\\n\\u{1b}[2J\\u{202e}"}, 1},
      {"action without a generation slot",
       [](PluginActionRequest& request, plugins::Registry&) { request.model_slot.reset(); },
       {{"router", answer("brand")}}, PluginActionFailed{"Quorvel Audit generation model slot is missing"}, 1},
      {"generation slot names an unknown endpoint",
       [](PluginActionRequest& request, plugins::Registry&) {
         // The router call still runs; resolving this slot then fails with ModelNotFound before
         // any second provider call.
         request.model_slot = ModelSlotRef{"audit_generation", "elsewhere"};
       },
       {{"router", answer("brand")}}, ModelFailure{models::ModelNotFound{"elsewhere"}}, 1},
      {"generation call fails", no_change, {{"router", answer("brand")}, {"writer", failure("overloaded")}},
       ModelFailure{models::ProviderFailed{"overloaded"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case: the registry gathers run events, and some cases clear its model selection.
    received.clear();
    registry = audit_registry();
    PluginActionRequest request = audit_request("Please audit my offer");
    c.change(request, registry);

    const ActionResult result = run(request, c.answers);
    ASSERT_FALSE(result.has_value());
    // The error is printed with fmt when the comparison fails.
    EXPECT_EQ(result.error(), c.expected) << fmt::format("{}", result.error());
    EXPECT_EQ(received.size(), c.model_calls);
  }
}

// The journal and the failed-run report repeat this error: a long reply is cut to 4 KiB of its
// escaped form, and a configured token is hidden before the cut, so no part of it shows.
TEST_F(AuditActionTest, QuotesAtMostFourKiBOfAReplyThatNamesNoCategory) {
  // A configured secret that must not show in the quoted reply.
  const std::string token = "sk-live-0123456789abcdefXYZ";
  const std::string escape_unit = "\x1B[31m";  // 5 bytes, shown as the 10 of "\u{1b}[31m"
  std::string escaped_units;
  for (int i = 0; i < 409; ++i) escaped_units += "\\u{1b}[31m";
  struct Case {
    std::string name;
    std::string reply;
    std::string quoted;
  };
  // For the 100 KB case, 4096 bytes are shown and 100000 - 4096 = 95904 are counted as more.
  const std::vector<Case> cases = {
      {"100 KB", std::string(100'000, 'x'), std::string(4096, 'x') + "... (95904 more bytes)"},
      {"5 MB of a terminal's escape sequence", [&] {
         std::string reply;
         for (int i = 0; i < (1 << 20); ++i) reply += escape_unit;
         return reply;
       }(),
       // 409 sequences and the escape of a 410th ESC fill the 4 KiB.
       escaped_units + "\\u{1b}... (" + std::to_string((5 << 20) - 409 * 5 - 1) + " more bytes)"},
      {"a token across the cut", std::string(4080, 'x') + token + std::string(100'000, 'y'),
       std::string(4080, 'x') + "[redacted]yyyyyy... (99994 more bytes)"},
      {"a token across the cut, its marker too long to fit", std::string(4090, 'x') + token,
       std::string(4090, 'x') + "... (27 more bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received.clear();
    registry = audit_registry();
    // Each case needs only the router answer, because an unsupported category stops execute before
    // generation.
    const ActionResult result =
        run(audit_request("Please audit my offer"), {{"router", answer(c.reply)}}, models::SecretTokens({token}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ExecutionError{PluginActionFailed{"category router returned unsupported category: " + c.quoted}});
  }
}

// The router reply "  {\"Offer\"}\n" is unwrapped and lower-cased to "offer". The generation reply
// is not JSON and must still come back as the result.
TEST_F(AuditActionTest, ClassifiesThenReturnsTheGenerationReplyUnchanged) {
  const models::ChatResponse generated{"not JSON, and still the answer", models::TokenUsage{7, 9}};
  const ActionResult result = run(audit_request("  Review my coaching offer\n"),
                                  {{"router", answer("  {\"Offer\"}\n")}, {"writer", generated}});

  ASSERT_TRUE(result.has_value()) << fmt::format("{}", result.error());
  // The reply pairs the endpoint id with the response unchanged, including its 7 and 9 token
  // usage.
  EXPECT_EQ(*result, (ModelReply{"writer", generated}));

  ASSERT_EQ(received.size(), 2u);
  // The router gets a plain text format, a 32-token limit and the trimmed input after the USER
  // line.
  const models::ChatRequest expected_category_request{
      .messages = {{models::ChatRole::System, "Classify the audit category."},
                   {models::ChatRole::User,
                    "Choose exactly one audit category from this list: audience, brand, offer, content.\n"
                    "Return only the category id.\n\nUSER\nReview my coaching offer"}},
      .response_format = models::TextFormat{},
      .max_output_tokens = 32,
  };
  EXPECT_EQ(received[0].endpoint_id, "router");
  EXPECT_EQ(received[0].request, expected_category_request);

  const models::ChatRequest& generation = received[1].request;
  EXPECT_EQ(received[1].endpoint_id, "writer");
  ASSERT_EQ(generation.messages.size(), 2u);
  EXPECT_EQ(generation.messages[0], (models::ChatMessage{models::ChatRole::System, "Generate the requested audit JSON."}));
  EXPECT_EQ(generation.messages[1].role, models::ChatRole::User);
  // "offer" selects the offer-value-ladder skill document.
  EXPECT_EQ(generation.messages[1].content.rfind("SKILL\n---\nname: offer-value-ladder-system\n", 0), 0u);
  EXPECT_TRUE(generation.messages[1].content.ends_with("\n\nUSER\nReview my coaching offer"));
  // The generation call asks for this JSON schema id and up to 4096 output tokens.
  EXPECT_EQ(generation.response_format, models::ResponseFormat{models::JsonSchemaFormat{"quorvel_audit.result.output.v1"}});
  EXPECT_EQ(generation.max_output_tokens, 4096u);

  // The executor journals nothing itself: only the two model calls leave events.
  std::vector<std::pair<plugins::RunEventKind, std::optional<std::string>>> events;
  // Messages here are slot ids, so each pair shows which slot the event belongs to.
  for (const plugins::RunEvent& event : registry.events) events.emplace_back(event.kind, event.message);
  using enum plugins::RunEventKind;
  EXPECT_EQ(events, (decltype(events){{ModelRequestStarted, "category_router"},
                                      {ModelResponseCompleted, "category_router"},
                                      {ModelRequestStarted, "audit_generation"},
                                      {ModelResponseCompleted, "audit_generation"}}));
}

}  // namespace
}  // namespace execution
