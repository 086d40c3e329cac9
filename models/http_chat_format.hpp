// The wire formats of the HTTP model servers: OpenAI chat completions (also spoken by
// OpenAI-compatible servers) and Anthropic messages. Requests become one HTTP request record,
// replies are read back into a `ChatResponse`.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/chat.hpp"
#include "models/model_provider_error.hpp"
#include "models/token_redaction.hpp"
#include "plugins/model_endpoint.hpp"

namespace models {

// (name, value) pairs in the order they are written.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One model call as the transport sends it.
struct HttpModelRequest {
  std::string endpoint_id;  // the transport finds the API token by it
  std::string url;
  HttpHeaders headers;
  nlohmann::json body;  // an object; its keys are written in byte order
  ModelProviderKind kind = ModelProviderKind::OpenAiCompatible;

  bool operator==(const HttpModelRequest&) const = default;
};

// The request record for an endpoint of `kind`: "chat/completions" with the OpenAI body for
// openai and openai_compatible, "messages" with the Anthropic body for claude.
std::expected<HttpModelRequest, ModelProviderError> build_http_chat_request(ModelProviderKind kind,
                                                                           const ModelEndpoint& endpoint,
                                                                           const ChatRequest& request);

// The base without its trailing slashes, then "/" and the path, unless it already ends with it;
// a query of the base follows the joined path, and a fragment is dropped.
std::string join_endpoint_url(std::string_view base, std::string_view path);

// The "json_schema" response format named after the schema id (every character that is not an
// ASCII letter or digit becomes "_", outer "_" stripped, "tovik_json_object" when nothing is left).
nlohmann::json json_schema_response_format(std::string_view schema_id);

// The non-system messages as Anthropic "messages" entries; system texts travel separately.
nlohmann::json anthropic_messages(const std::vector<ChatMessage>& messages);

// The answer text and token counts of a reply body. The text is taken as it stands; counts that
// are missing or do not fit 32 bits read as 0. A reply without an answer is quoted in the error
// as `hidden.server_text_for_error` shows it.
std::expected<ChatResponse, ModelProviderError> parse_chat_response(ModelProviderKind kind,
                                                                   const nlohmann::json& reply,
                                                                   const SecretTokens& hidden = {});

// The header lines that carry an API token for a server of `kind`.
HttpHeaders auth_headers(ModelProviderKind kind, std::string_view token);

}  // namespace models
