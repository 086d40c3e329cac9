/*
 * Turns a provider-neutral ChatRequest into an HttpModelRequest for OpenAI-style chat completions
 * or Anthropic messages, and reads the matching reply body back into a ChatResponse.
 * build_http_chat_request and parse_chat_response both switch on ModelProviderKind: OpenAi and
 * OpenAiCompatible share one path, and BuiltInLocal is refused as unavailable. The URL is joined
 * from the endpoint's base by join_endpoint_url. auth_headers builds the token headers on its own,
 * so the request record itself carries none. Replies are read through JSON pointers, and an absent
 * or wrongly typed field counts as missing rather than throwing.
 */
#include "models/http_chat_format.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "models/http_json.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"

namespace models {
namespace {

using nlohmann::json;

// Fallback schema name. It is used for the JSON-object format on compatible servers, and again
// when a schema id holds no ASCII letter or digit.
constexpr std::string_view json_object_format_name = "tovik_json_object";
// The Anthropic body always carries max_tokens, so a request without a limit gets this value; the
// OpenAI body leaves the key out instead.
constexpr std::uint32_t anthropic_default_max_tokens = 1024;

// Checked on whole code points, so a non-ASCII letter such as é fails and later becomes a single
// '_'.
bool is_ascii_alphanumeric(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// A message as both formats write it: its role name and its text.
json wire_message(const ChatMessage& message) {
  return json{{"role", to_string(message.role)}, {"content", message.content}};
}

// TextFormat, or any alternative other than the two checked, gives nullopt, and the caller then
// writes no response_format key.
std::optional<json> openai_response_format(ModelProviderKind kind, const ResponseFormat& format) {
  if (std::holds_alternative<JsonSchemaFormat>(format)) {
    return json_schema_response_format(std::get<JsonSchemaFormat>(format).schema_id);
  }
  if (std::holds_alternative<JsonObjectFormat>(format)) {
    // Compatible servers rarely know "json_object"; a permissive schema asks for the same thing.
    if (kind == ModelProviderKind::OpenAi) return json{{"type", "json_object"}};
    return json_schema_response_format(json_object_format_name);
  }
  return std::nullopt;
}

// Every message goes into "messages" in order, system ones included. "stream" is always false, so
// the reply comes back as one JSON body for parse_chat_response.
HttpModelRequest openai_request(ModelProviderKind kind, const ModelEndpoint& endpoint, const ChatRequest& request) {
  json messages = json::array();
  for (const ChatMessage& message : request.messages) messages.push_back(wire_message(message));
  json body{{"model", endpoint.model_id}, {"messages", std::move(messages)}, {"stream", false}};
  // Written only when the optional is engaged, so an explicit limit of 0 is still sent.
  if (request.max_output_tokens) body["max_tokens"] = *request.max_output_tokens;
  if (auto format = openai_response_format(kind, request.response_format)) body["response_format"] = *format;
  return HttpModelRequest{
      .endpoint_id = endpoint.id,
      .url = join_endpoint_url(*endpoint.url, "chat/completions"),
      .headers = {{"content-type", "application/json"}},
      .body = std::move(body),
      .kind = kind,
  };
}

// System texts are pulled out and joined into the top-level "system" field, because
// anthropic_messages leaves them out of "messages".
HttpModelRequest anthropic_request(const ModelEndpoint& endpoint, const ChatRequest& request) {
  std::string system;
  // A flag, not system.empty(), decides the separator, so empty texts still join: two empty
  // systems give "\n\n", while a single empty one leaves system empty and sends no key.
  bool first_system = true;
  for (const ChatMessage& message : request.messages) {
    if (message.role != ChatRole::System) continue;
    if (!first_system) system += "\n\n";
    system += message.content;
    first_system = false;
  }
  json body{{"model", endpoint.model_id},
            {"messages", anthropic_messages(request.messages)},
            {"max_tokens", request.max_output_tokens.value_or(anthropic_default_max_tokens)}};
  if (!system.empty()) body["system"] = std::move(system);
  return HttpModelRequest{
      .endpoint_id = endpoint.id,
      .url = join_endpoint_url(*endpoint.url, "messages"),
      .headers = {{"content-type", "application/json"}, {"anthropic-version", "2023-06-01"}},
      .body = std::move(body),
      .kind = ModelProviderKind::Claude,
  };
}

// The value at `pointer` when it is a string.
const std::string* string_at(const json& reply, const char* pointer) {
  const json::json_pointer path(pointer);
  // contains() checks the whole path first, so at() below cannot throw on a missing key or on an
  // index past the end, such as "/choices/0" on an empty array.
  if (!reply.contains(path)) return nullptr;
  // get_ptr gives nullptr for null, numbers, objects and arrays; callers treat that the same as a
  // missing value.
  return reply.at(path).get_ptr<const std::string*>();
}

// The tests show that U+3000 and U+00A0 count as white space here, not only ASCII spaces.
bool is_blank(std::string_view text) { return support::text::trim_white_space(text).empty(); }

// A count that is a non-negative integer below 2^32; anything else counts as 0.
std::uint32_t count_at(const json& reply, const char* pointer) {
  const json::json_pointer path(pointer);
  if (!reply.contains(path)) return 0;
  const json& value = reply.at(path);
  // Floats, even whole ones like 2.0, and numeric strings like "7" are not integers, so they read
  // as 0.
  if (!value.is_number_integer()) return 0;
  // A negative signed value would wrap to a huge number in get<uint64_t>, so it is rejected first;
  // -1 gives 0.
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return 0;
  const auto count = value.get<std::uint64_t>();
  // 4294967295 is kept. 4294967296 gives 0, where a bare cast would keep only the low 32 bits.
  return count > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(count);
}

// Only the first choice is read. The text is returned untrimmed; blankness only decides whether to
// fall back to the reasoning.
std::expected<ChatResponse, ModelProviderError> parse_openai_reply(const json& reply, const SecretTokens& hidden) {
  const std::string* text = string_at(reply, "/choices/0/message/content");
  // Reasoning models may leave the content blank and put the whole answer in the reasoning.
  if (text == nullptr || is_blank(*text)) text = string_at(reply, "/choices/0/message/reasoning_content");
  // The error quotes the whole reply as compact JSON, passed through hidden.server_text_for_error.
  if (text == nullptr || is_blank(*text)) {
    return std::unexpected(ProviderFailed{"model response missing choices[0].message.content or reasoning_content: " +
                                          hidden.server_text_for_error(compact_json(reply))});
  }
  // Missing or unreadable usage gives zero counts, and the answer still succeeds.
  return ChatResponse{*text, TokenUsage{count_at(reply, "/usage/prompt_tokens"),
                                        count_at(reply, "/usage/completion_tokens")}};
}

// Unlike the OpenAI path, an empty or blank text is a valid answer here. Only a missing or
// non-string content[0].text fails, and the block's "type" is not checked.
std::expected<ChatResponse, ModelProviderError> parse_anthropic_reply(const json& reply, const SecretTokens& hidden) {
  const std::string* text = string_at(reply, "/content/0/text");
  if (text == nullptr) {
    return std::unexpected(ProviderFailed{"model response missing content[0].text: " +
                                          hidden.server_text_for_error(compact_json(reply))});
  }
  return ChatResponse{*text, TokenUsage{count_at(reply, "/usage/input_tokens"),
                                        count_at(reply, "/usage/output_tokens")}};
}

}  // namespace

// The URL is checked before the kind, so a BuiltInLocal endpoint without a URL reports the missing
// URL rather than an unavailable provider.
std::expected<HttpModelRequest, ModelProviderError> build_http_chat_request(ModelProviderKind kind,
                                                                           const ModelEndpoint& endpoint,
                                                                           const ChatRequest& request) {
  if (!endpoint.url) return std::unexpected(InvalidRequest{"model " + endpoint.id + " has no URL"});
  switch (kind) {
    case ModelProviderKind::OpenAi:
    case ModelProviderKind::OpenAiCompatible:
      return openai_request(kind, endpoint, request);
    case ModelProviderKind::Claude:
      return anthropic_request(endpoint, request);
    // BuiltInLocal has no HTTP wire format, so it falls through to ProviderUnavailable.
    case ModelProviderKind::BuiltInLocal:
      break;
  }
  return std::unexpected(ProviderUnavailable{kind});
}

std::string join_endpoint_url(std::string_view base, std::string_view path) {
  // A fragment is the client's own and never travels; a query (say "?api-version=...") belongs
  // after the whole path.
  base = base.substr(0, base.find('#'));
  // min() maps npos to size(), so a base with no '?' gets an empty query and keeps its whole text.
  const std::size_t query_at = std::min(base.find('?'), base.size());
  const std::string_view query = base.substr(query_at);
  base = base.substr(0, query_at);
  // Trailing slashes are cut off. A base made only of slashes, or an empty one, becomes empty, so
  // "///" with "chat/completions" gives "/chat/completions".
  const std::size_t kept = base.find_last_not_of('/');
  base = kept == std::string_view::npos ? std::string_view() : base.substr(0, kept + 1);
  if (base.ends_with(path)) return fmt::format("{}{}", base, query);
  return fmt::format("{}/{}{}", base, path, query);
}

// Example: in "quorvel_audit.result.output.v1" each '.' becomes '_', giving
// "quorvel_audit_result_output_v1".
json json_schema_response_format(std::string_view schema_id) {
  std::string name;
  for (std::size_t i = 0; i < schema_id.size();) {
    // Steps by decoded code point, so a multi-byte character gives one '_'; the tests show that
    // each invalid byte also gives one.
    const support::text::Utf8Step step = support::text::decode_utf8_step(schema_id, i);
    // The cast to char is exact, because only ASCII code points pass the check.
    name += is_ascii_alphanumeric(step.code_point) ? static_cast<char>(step.code_point) : '_';
    i += step.length;
  }
  // Only the outer '_' are stripped, and inner runs stay, so "__a__" gives "a". A name made only
  // of '_' takes the fallback.
  const std::size_t first = name.find_first_not_of('_');
  name = first == std::string::npos ? std::string(json_object_format_name)
                                    : name.substr(first, name.find_last_not_of('_') - first + 1);
  return json{
      {"type", "json_schema"},
      {"json_schema",
       {{"name", std::move(name)},
        {"schema", {{"type", "object"}, {"additionalProperties", true}}},
        {"strict", false}}},
  };
}

// Keeps the non-system messages in order. An all-system list gives an empty array, never null.
json anthropic_messages(const std::vector<ChatMessage>& messages) {
  json result = json::array();
  for (const ChatMessage& message : messages) {
    if (message.role == ChatRole::System) continue;
    result.push_back(wire_message(message));
  }
  return result;
}

// Same dispatch as build_http_chat_request. hidden is used only to render the reply inside error
// messages.
std::expected<ChatResponse, ModelProviderError> parse_chat_response(ModelProviderKind kind, const json& reply,
                                                                   const SecretTokens& hidden) {
  switch (kind) {
    case ModelProviderKind::OpenAi:
    case ModelProviderKind::OpenAiCompatible:
      return parse_openai_reply(reply, hidden);
    case ModelProviderKind::Claude:
      return parse_anthropic_reply(reply, hidden);
    case ModelProviderKind::BuiltInLocal:
      break;
  }
  return std::unexpected(ProviderUnavailable{kind});
}

// The token is copied into the header value as given. BuiltInLocal gets an empty list, so no token
// header is produced for it.
HttpHeaders auth_headers(ModelProviderKind kind, std::string_view token) {
  switch (kind) {
    case ModelProviderKind::OpenAi:
    case ModelProviderKind::OpenAiCompatible:
      return {{"Authorization", "Bearer " + std::string(token)}};
    case ModelProviderKind::Claude:
      return {{"x-api-key", std::string(token)}};
    case ModelProviderKind::BuiltInLocal:
      break;
  }
  return {};
}

}  // namespace models
