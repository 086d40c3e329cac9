/*
 * Handles one chat call for an HTTP provider kind. It refuses an endpoint of another kind, builds
 * the request, awaits the transport, then parses the reply.
 */
#include "models/http_provider.hpp"

#include <fmt/format.h>

#include "models/http_chat_format.hpp"

namespace models {

asio::awaitable<ChatResult> HttpModelProvider::chat(const ModelEndpoint& endpoint, const ChatRequest& request) const {
  // Checked first, so a mismatched endpoint never reaches the builder or the transport.
  if (endpoint.kind != kind_) {
    co_return std::unexpected(
        InvalidRequest{fmt::format("provider kind {} cannot handle endpoint kind {}", kind_, endpoint.kind)});
  }
  const auto http_request = build_http_chat_request(kind_, endpoint, request);
  if (!http_request) co_return std::unexpected(http_request.error());
  const HttpReplyResult reply = co_await transport_.send(*http_request);
  if (!reply) co_return std::unexpected(reply.error());
  co_return parse_chat_response(kind_, *reply, transport_.secrets_for(endpoint.id));
}

}  // namespace models
