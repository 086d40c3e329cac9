// Takes an HTTP/1.1 reply apart: head, status and body, decoding a chunked body.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/model_provider_error.hpp"
#include "models/token_redaction.hpp"

namespace models {

// The decoded body of the final reply, when its status is from 200 to 299. Interim replies (1xx
// but 101, which switches protocols) that come before it are skipped, as an HTTP/1.1 client
// must. Content-Length is not consulted: the reply is read until the server closes, so the body
// is all that follows the head. The error of any other status quotes the body as
// `hidden.server_text_for_error` shows it.
std::expected<std::string, ModelProviderError> parse_http_response(std::string_view raw,
                                                                   const SecretTokens& hidden = {});

// The decoded body as one JSON value (white space around it allowed, at most 127 containers
// open at once); a failure names the line and column where reading stopped.
std::expected<nlohmann::json, ModelProviderError> parse_json_reply(std::string_view body);

}  // namespace models
