// Takes an HTTP/1.1 reply apart: head, status and body, decoding a chunked body.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/model_provider_error.hpp"

namespace models {

// The decoded body of a reply with a status from 200 to 299. Content-Length is not consulted:
// the reply is read until the server closes, so the body is all that follows the head. The
// error of any other status shows the body with `token` hidden in it.
std::expected<std::string, ModelProviderError> parse_http_response(std::string_view raw,
                                                                   std::string_view token = {});

// The decoded body as one JSON value (white space around it allowed, at most 127 containers
// open at once); a failure names the line and column where reading stopped.
std::expected<nlohmann::json, ModelProviderError> parse_json_reply(std::string_view body);

}  // namespace models
