/*
 * Table-driven tests for the chat wire formats. Request bodies are compared as compact JSON text,
 * so key order and escaping are checked byte for byte. URL joining, schema naming and the
 * Anthropic message filter are checked on edge inputs. Reply parsing is checked for text,
 * fallbacks and token counts, and failures are checked by their full rendered error text. All
 * request cases share one endpoint id and model id, so those fields are asserted inside each loop.
 */
#include "models/http_chat_format.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "models/http_json.hpp"

namespace models {
namespace {

using nlohmann::json;

// Short names keep each case of the tables on one line.
constexpr ModelProviderKind openai = ModelProviderKind::OpenAi;
constexpr ModelProviderKind compatible = ModelProviderKind::OpenAiCompatible;
constexpr ModelProviderKind claude = ModelProviderKind::Claude;
constexpr ModelProviderKind local = ModelProviderKind::BuiltInLocal;

// The default base ends in a slash, so every request case also checks that join_endpoint_url drops
// it before adding the path.
ModelEndpoint endpoint_of(ModelProviderKind kind, std::optional<std::string> url = "http://127.0.0.1:8080/v1/") {
  return ModelEndpoint{.id = "cli_routing", .model_id = "m-1", .url = std::move(url), .kind = kind};
}

// Builders for one message of each role, used to write conversations tersely in the tables.
ChatMessage system(std::string text) { return {ChatRole::System, std::move(text)}; }
ChatMessage user(std::string text) { return {ChatRole::User, std::move(text)}; }
ChatMessage assistant(std::string text) { return {ChatRole::Assistant, std::move(text)}; }

TEST(BuildHttpChatRequest, WritesEachKindsBodyWithItsKeysInByteOrder) {
  // Expected response_format for audit_schema. The name is the id with '.' replaced by '_', and
  // the keys stand in byte order because compact_json writes them that way.
  const std::string schema_format =
      R"({"json_schema":{"name":"quorvel_audit_result_output_v1","schema":{"additionalProperties":true,)"
      R"("type":"object"},"strict":false},"type":"json_schema"})";
  // What a compatible server receives for JsonObjectFormat: the permissive schema under the
  // fallback name, where the openai kind gets {"type":"json_object"}.
  const std::string object_schema_format =
      R"({"json_schema":{"name":"tovik_json_object","schema":{"additionalProperties":true,"type":"object"},)"
      R"("strict":false},"type":"json_schema"})";
  const JsonSchemaFormat audit_schema{"quorvel_audit.result.output.v1"};
  struct Case {
    std::string name;
    ModelProviderKind kind;
    ChatRequest request;
    std::string body;
  };
  // Each case gives a kind, a request (messages, response format, optional token limit) and the
  // exact body text. Together they cover an absent limit, the default Claude limit of 1024, system
  // joining, and formats that Claude drops.
  const std::vector<Case> cases = {
      {"openai text, no limit", openai, {{system("be brief"), user("hi")}, TextFormat{}, std::nullopt},
       R"({"messages":[{"content":"be brief","role":"system"},{"content":"hi","role":"user"}],"model":"m-1",)"
       R"("stream":false})"},
      {"openai json object", openai, {{user("hi"), assistant("yes"), user("\"quoted\"\n")}, JsonObjectFormat{}, 64},
       R"({"max_tokens":64,"messages":[{"content":"hi","role":"user"},{"content":"yes","role":"assistant"},)"
       R"({"content":"\"quoted\"\n","role":"user"}],"model":"m-1","response_format":{"type":"json_object"},)"
       R"("stream":false})"},
      {"openai json schema", openai, {{user("hi")}, audit_schema, 4096},
       R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m-1","response_format":)" +
           schema_format + R"(,"stream":false})"},
      {"compatible text", compatible, {{user("hi")}, TextFormat{}, 128},
       R"({"max_tokens":128,"messages":[{"content":"hi","role":"user"}],"model":"m-1","stream":false})"},
      {"compatible json object asks for a permissive schema", compatible, {{user("hi")}, JsonObjectFormat{}, 8},
       R"({"max_tokens":8,"messages":[{"content":"hi","role":"user"}],"model":"m-1","response_format":)" +
           object_schema_format + R"(,"stream":false})"},
      {"compatible json schema", compatible, {{user("hi")}, audit_schema, std::nullopt},
       R"({"messages":[{"content":"hi","role":"user"}],"model":"m-1","response_format":)" + schema_format +
           R"(,"stream":false})"},
      {"claude: system apart, default limit", claude, {{system("rules"), user("hi")}, TextFormat{}, std::nullopt},
       R"({"max_tokens":1024,"messages":[{"content":"hi","role":"user"}],"model":"m-1","system":"rules"})"},
      {"claude: systems joined, formats never sent", claude,
       {{system("one"), user("q"), system("two"), assistant("a")}, audit_schema, 32},
       R"({"max_tokens":32,"messages":[{"content":"q","role":"user"},{"content":"a","role":"assistant"}],)"
       R"("model":"m-1","system":"one\n\ntwo"})"},
      {"claude: two empty systems still join", claude, {{system(""), system("")}, JsonObjectFormat{}, std::nullopt},
       R"({"max_tokens":1024,"messages":[],"model":"m-1","system":"\n\n"})"},
      {"claude: one empty system sends none", claude, {{system(""), user("hi")}, TextFormat{}, std::nullopt},
       R"({"max_tokens":1024,"messages":[{"content":"hi","role":"user"}],"model":"m-1"})"},
  };
  // SCOPED_TRACE tags each failure with the case name, since the assertions in the loop are shared
  // by all cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = build_http_chat_request(c.kind, endpoint_of(c.kind), c.request);
    // ASSERT ends the case on an error, so the dereferences below never touch an empty expected.
    ASSERT_TRUE(built.has_value()) << to_string(built.error());
    // Text is compared, not json values, so a change in key order or string escaping fails here.
    EXPECT_EQ(compact_json(built->body), c.body);
    EXPECT_EQ(built->endpoint_id, "cli_routing");
    EXPECT_EQ(built->kind, c.kind);
    // Claude uses the "messages" path and adds the version header; both OpenAI kinds use
    // chat/completions with content-type only. No token header appears in any record.
    if (c.kind == claude) {
      EXPECT_EQ(built->url, "http://127.0.0.1:8080/v1/messages");
      EXPECT_EQ(built->headers, (HttpHeaders{{"content-type", "application/json"}, {"anthropic-version", "2023-06-01"}}));
    } else {
      EXPECT_EQ(built->url, "http://127.0.0.1:8080/v1/chat/completions");
      EXPECT_EQ(built->headers, (HttpHeaders{{"content-type", "application/json"}}));
    }
  }
}

// Refusals are compared by their rendered text, which includes the category prefix from to_string.
TEST(BuildHttpChatRequest, RefusesEndpointsItCannotAddress) {
  const ChatRequest request{{user("hi")}, TextFormat{}, std::nullopt};
  struct Case {
    ModelProviderKind kind;
    ModelEndpoint endpoint;
    std::string error;
  };
  // The first three cases have no URL, and the last has a URL but a kind without an HTTP format.
  const std::vector<Case> cases = {
      {openai, endpoint_of(openai, std::nullopt), "invalid model request: model cli_routing has no URL"},
      {claude, endpoint_of(claude, std::nullopt), "invalid model request: model cli_routing has no URL"},
      // The URL is looked at before the kind.
      {local, endpoint_of(local, std::nullopt), "invalid model request: model cli_routing has no URL"},
      {local, endpoint_of(local), "model provider unavailable: built_in_local"},
  };
  for (const Case& c : cases) {
    const auto built = build_http_chat_request(c.kind, c.endpoint, request);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(to_string(built.error()), c.error);
  }
}

// Covers trailing slashes, a path already present, empty and slash-only bases, queries and
// fragments.
TEST(JoinEndpointUrl, DropsTrailingSlashesAndKeepsAnExistingPath) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"http://h/v1", "chat/completions", "http://h/v1/chat/completions"},
      {"http://h/v1///", "chat/completions", "http://h/v1/chat/completions"},
      {"http://h/v1/chat/completions", "chat/completions", "http://h/v1/chat/completions"},
      {"http://h/v1/chat/completions/", "chat/completions", "http://h/v1/chat/completions"},
      {"http://h/v1/messages", "messages", "http://h/v1/messages"},
      {"///", "chat/completions", "/chat/completions"},
      {"", "messages", "/messages"},
      // A query follows the joined path; a fragment is dropped.
      {"http://h:8080/v1?api-version=2024-06-01", "chat/completions",
       "http://h:8080/v1/chat/completions?api-version=2024-06-01"},
      {"http://h/v1/?a=1/2#x?y", "messages", "http://h/v1/messages?a=1/2"},
      {"http://h/v1/chat/completions?a=b", "chat/completions", "http://h/v1/chat/completions?a=b"},
      {"http://h?a=b", "messages", "http://h/messages?a=b"},
      {"http://h/v1#/chat/completions", "chat/completions", "http://h/v1/chat/completions"},
  };
  // The base is printed on failure to tell the cases apart.
  for (const auto& [base, path, expected] : cases) {
    EXPECT_EQ(join_endpoint_url(base, path), expected) << base;
  }
}

TEST(JsonSchemaResponseFormat, NamesTheSchemaInAsciiLettersDigitsAndUnderscores) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"quorvel_audit.result.output.v1", "quorvel_audit_result_output_v1"},
      {"..-.-", "tovik_json_object"},
      {"", "tovik_json_object"},
      {"__a__", "a"},
      {".schema.", "schema"},
      {"caf\u00e9-\u65e5\u672c.v2", "caf_____v2"},   // one "_" per character, whatever its byte length
      {"a\xff\xfe" "b", "a__b"},                  // each invalid byte counts as one character
  };
  for (const auto& [id, name] : cases) {
    // Whole json values are compared, so the fixed schema and the strict flag are checked along
    // with the name.
    EXPECT_EQ(json_schema_response_format(id), (json{{"type", "json_schema"},
                                                     {"json_schema",
                                                      {{"name", name},
                                                       {"schema", {{"type", "object"}, {"additionalProperties", true}}},
                                                       {"strict", false}}}}))
        << id;
  }
}

// System messages anywhere in the list are removed, and the others keep their order.
TEST(AnthropicMessages, KeepsTheConversationWithoutSystemMessages) {
  EXPECT_EQ(anthropic_messages({system("s"), user("u"), assistant("a"), system("t"), user("v")}),
            json::parse(R"([{"role":"user","content":"u"},{"role":"assistant","content":"a"},)"
                        R"({"role":"user","content":"v"}])"));
  // An all-system list still gives an array, so the Claude body keeps a "messages" key.
  EXPECT_EQ(anthropic_messages({system("only")}), json::array());
}

TEST(ParseChatResponse, ReadsTextAndUsageOfEachKind) {
  struct Case {
    std::string name;
    ModelProviderKind kind;
    std::string reply;
    std::string text;
    TokenUsage usage;
  };
  // Traced through count_at: 4294967296 exceeds 32 bits and -1 is negative, so both read 0.
  // 4294967295 is kept. 2.0, 1.5 and "7" are not integers and read 0. Claude's stray prompt_tokens
  // is ignored, because only input_tokens and output_tokens are read.
  const std::vector<Case> cases = {
      {"openai content", openai,
       R"({"choices":[{"message":{"content":"hello"}}],"usage":{"prompt_tokens":12,"completion_tokens":3}})",
       "hello", {12, 3}},
      {"spaces around a word are kept", compatible, R"({"choices":[{"message":{"content":"  word \n"}}]})",
       "  word \n", {0, 0}},
      {"blank content falls back on the reasoning", compatible,
       R"({"choices":[{"message":{"content":" \u3000\n\u00a0","reasoning_content":"thought"}}]})", "thought",
       {0, 0}},
      {"non-string content falls back on the reasoning", openai,
       R"({"choices":[{"message":{"content":null,"reasoning_content":" r "}}]})", " r ", {0, 0}},
      {"only the first choice counts", openai,
       R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})", "first", {0, 0}},
      {"usage of 2^32 and a negative count", openai,
       R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":4294967296,"completion_tokens":-1}})",
       "x", {0, 0}},
      {"usage at the 32-bit limit, fractions and texts", openai,
       R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":4294967295,"completion_tokens":2.0}})",
       "x", {4294967295u, 0}},
      {"usage as text", compatible,
       R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":"7","completion_tokens":0}})", "x",
       {0, 0}},
      {"claude text", claude,
       R"({"content":[{"type":"text","text":"hi"}],"usage":{"input_tokens":9,"output_tokens":2,"prompt_tokens":5}})",
       "hi", {9, 2}},
      {"claude empty text is an answer", claude, R"({"content":[{"text":""}]})", "", {0, 0}},
      {"claude white space is an answer", claude, R"({"content":[{"text":"  "}],"usage":{"input_tokens":1.5}})",
       "  ", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No SecretTokens is passed, so the default one is used.
    const auto parsed = parse_chat_response(c.kind, json::parse(c.reply));
    ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
    EXPECT_EQ(parsed->text, c.text);
    EXPECT_EQ(parsed->usage, c.usage);
  }
}

// The expected quotes are the replies re-rendered by compact_json. In the compatible case,
// reasoning_content and content therefore swap places, because keys come out in byte order.
TEST(ParseChatResponse, ShowsTheWholeReplyWhenNoTextIsFound) {
  const std::string openai_missing = "model provider failed: model response missing choices[0].message.content or "
                                     "reasoning_content: ";
  const std::string claude_missing = "model provider failed: model response missing content[0].text: ";
  const std::vector<std::tuple<ModelProviderKind, std::string, std::string>> cases = {
      {openai, R"({"choices":[]})", openai_missing + R"({"choices":[]})"},
      {compatible, R"({"choices":[{"message":{"reasoning_content":" ","content":"\t"}}],"id":"x"})",
       openai_missing + R"({"choices":[{"message":{"content":"\t","reasoning_content":" "}}],"id":"x"})"},
      {openai, R"({"choices":{"0":{"message":{"content":5}}}})", openai_missing + R"({"choices":{"0":{"message":{"content":5}}}})"},
      {claude, R"({"content":[{"type":"tool_use"}]})", claude_missing + R"({"content":[{"type":"tool_use"}]})"},
      {claude, R"({"content":{"text":"no array"}})", claude_missing + R"({"content":{"text":"no array"}})"},
      {claude, "[1,2]", claude_missing + "[1,2]"},
      // JSON escapes the C0 controls itself; DEL and the C1 controls would reach the terminal.
      {claude, R"({"error":"\u001b[2J\u0085\u007f bad"})", claude_missing + R"({"error":"\u001b[2J\u{85}\u{7f} bad"})"},
      {local, R"({"choices":[{"message":{"content":"x"}}]})", "model provider unavailable: built_in_local"},
  };
  // Each reply is parsed from text, so the expected error shows how compact_json rewrites it.
  for (const auto& [kind, reply, error] : cases) {
    const auto parsed = parse_chat_response(kind, json::parse(reply));
    ASSERT_FALSE(parsed.has_value()) << reply;
    EXPECT_EQ(to_string(parsed.error()), error);
  }
}

}  // namespace
}  // namespace models
