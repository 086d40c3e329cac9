// The small HTTP/1.1 client of the HTTP model providers: one POST over a fresh plain TCP
// connection per call, read until the server closes, the body returned as JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "models/http_chat_format.hpp"
#include "models/model_provider_error.hpp"
#include "models/token_redaction.hpp"

namespace models {

// Endpoint id -> API token.
using EndpointTokens = std::map<std::string, std::string, std::less<>>;

using HttpReplyResult = std::expected<nlohmann::json, ModelProviderError>;

// The addresses of a host name (with the port set), or the resolver's own text of its failure.
using HostAddresses = std::expected<std::vector<asio::ip::tcp::endpoint>, std::string>;
using HostResolver = std::function<HostAddresses(const std::string& host, std::uint16_t port)>;

// The system's resolver (getaddrinfo). It blocks, and a stalled one may never return.
HostAddresses resolve_host(const std::string& host, std::uint16_t port);

class CliHttpModelTransport {
 public:
  static constexpr std::chrono::seconds default_connect_timeout{120};

  // `secrets` are hidden from the debug lines; `connect_timeout` covers name resolution and every
  // connection attempt of one call; host names go to `resolver`.
  CliHttpModelTransport(EndpointTokens tokens, SecretTokens secrets, bool debug_http,
                        std::chrono::steady_clock::duration connect_timeout = default_connect_timeout,
                        HostResolver resolver = resolve_host);

  // Sends the request with the API token of its endpoint and yields the reply body as JSON.
  // With `debug_http` on, the URL and body sent and the body received go to standard error, the
  // bodies escaped for the terminal and without the secret tokens or the endpoint's own.
  asio::awaitable<HttpReplyResult> send(const HttpModelRequest& request) const;

  // What the text of the endpoint's server never shows: the secret tokens and the endpoint's
  // own token, if it has one, whatever its length.
  SecretTokens secrets_for(std::string_view endpoint_id) const;

 private:
  EndpointTokens tokens_;
  SecretTokens secrets_;
  bool debug_http_;
  std::chrono::steady_clock::duration connect_timeout_;
  HostResolver resolver_;
};

}  // namespace models
