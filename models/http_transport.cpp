#include "models/http_transport.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "models/http_json.hpp"
#include "models/http_request_head.hpp"
#include "models/http_response.hpp"
#include "support/async/detached.hpp"
#include "support/io/debug_line.hpp"
#include "support/text/terminal_text.hpp"

namespace models {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Connected = std::expected<tcp::socket, ModelProviderError>;

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

ModelProviderError failed(std::string message) { return ProviderFailed{std::move(message)}; }

// A literal address is used as it stands. A name goes to the resolver on a thread of its own,
// awaited until the deadline: a lookup cannot be cancelled, so one that outlives the deadline is
// left behind, and the process does not wait for it when it ends.
asio::awaitable<std::expected<HostAddresses, std::error_code>> addresses_of(const HttpTarget& target,
                                                                             const HostResolver& resolver,
                                                                             Clock::time_point deadline) {
  std::error_code not_literal;
  const std::string address = target.address();
  const asio::ip::address literal = asio::ip::make_address(address, not_literal);
  if (!not_literal) co_return std::vector<tcp::endpoint>{tcp::endpoint(literal, target.port)};
  // Named before the await: g++ 12 frees the owned members of a temporary callable handed to a
  // coroutine twice.
  const auto lookup = [resolver, host = address, port = target.port] { return resolver(host, port); };
  co_return co_await support::async::run_detached_until(lookup, deadline);
}

// One connection attempt that gives up at the deadline. It runs on the socket's strand, so the
// attempt and its timer never complete on two threads at once.
asio::awaitable<std::optional<std::error_code>> attempt_connect(tcp::socket& socket, tcp::endpoint address,
                                                                Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(socket.get_executor(), deadline);
  auto outcome = co_await (socket.async_connect(address, use_tuple) || timer.async_wait(use_tuple));
  if (outcome.index() == 1) co_return std::nullopt;  // the deadline came first
  co_return std::get<0>(std::get<0>(outcome));
}

constexpr std::string_view NOT_SHOWN = "(not shown: the URL holds an \"@\" and may hold a user name or password)";

// The host and port as the URL gave them, escaped like all text from outside; not shown where
// they may be pieces of a user name or password.
std::string shown_host_and_port(const HttpTarget& target) {
  if (target.may_hold_user_part) return fmt::format("the model URL's host {}", NOT_SHOWN);
  return fmt::format("{}:{}", support::text::escape_for_terminal(target.host), target.port);
}

std::string connect_failure(const HttpTarget& target, std::string_view reason) {
  return fmt::format("failed to connect to {}: {}", shown_host_and_port(target), reason);
}

// Tries every address of the host in turn; the last attempt's error is the one reported.
asio::awaitable<Connected> connect_to_host(const HttpTarget& target, const HostResolver& resolver,
                                           Clock::duration timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  const auto timed_out = [&target] {
    return failed(fmt::format("timed out connecting to {}", shown_host_and_port(target)));
  };
  const auto looked_up = co_await addresses_of(target, resolver, deadline);
  if (!looked_up) {
    if (looked_up.error() == std::errc::timed_out) co_return std::unexpected(timed_out());
    co_return std::unexpected(failed(connect_failure(target, looked_up.error().message())));
  }
  const HostAddresses& addresses = *looked_up;
  if (!addresses) co_return std::unexpected(failed(connect_failure(target, addresses.error())));
  if (addresses->empty()) {
    co_return std::unexpected(failed(connect_failure(target, "could not resolve to any address")));
  }

  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  std::string last_error;
  for (const tcp::endpoint& address : *addresses) {
    if (Clock::now() >= deadline) co_return std::unexpected(timed_out());
    tcp::socket socket(strand);
    const std::optional<std::error_code> error =
        co_await asio::co_spawn(strand, attempt_connect(socket, address, deadline), asio::use_awaitable);
    if (!error) co_return std::unexpected(timed_out());
    if (!*error) co_return std::move(socket);
    last_error = error->message();
  }
  co_return std::unexpected(failed(connect_failure(target, last_error)));
}

// What the server sends until it closes the connection, without the interim replies.
asio::awaitable<std::expected<std::string, ModelProviderError>> read_final_reply(tcp::socket& socket) {
  FinalReplyReceiver reply;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const auto [error, size] = co_await socket.async_read_some(asio::buffer(buffer), use_tuple);
    if (auto kept = reply.append({buffer.data(), size}); !kept) co_return std::unexpected(std::move(kept.error()));
    if (error == asio::error::eof) break;
    if (error) co_return std::unexpected(failed(fmt::format("failed to read HTTP response: {}", error.message())));
  }
  co_return std::move(reply).received();
}

}  // namespace

HostAddresses resolve_host(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) {
    return std::unexpected(status == EAI_SYSTEM ? std::string(std::strerror(errno)) : gai_strerror(status));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  std::vector<tcp::endpoint> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoint.port(port);
    addresses.push_back(endpoint);
  }
  return addresses;
}

CliHttpModelTransport::CliHttpModelTransport(EndpointTokens tokens, SecretTokens secrets, bool debug_http,
                                             std::chrono::steady_clock::duration connect_timeout,
                                             HostResolver resolver)
    : tokens_(std::move(tokens)),
      secrets_(std::move(secrets)),
      debug_http_(debug_http),
      connect_timeout_(connect_timeout),
      resolver_(std::move(resolver)) {}

SecretTokens CliHttpModelTransport::secrets_for(std::string_view endpoint_id) const {
  const auto found = tokens_.find(endpoint_id);
  return found == tokens_.end() ? secrets_ : secrets_.with_endpoint_token(found->second);
}

asio::awaitable<HttpReplyResult> CliHttpModelTransport::send(const HttpModelRequest& request) const {
  const std::expected<HttpTarget, ModelProviderError> target = parse_http_target(request.url);
  if (!target) co_return std::unexpected(target.error());

  const std::string body = compact_json(request.body);
  std::optional<std::string_view> token;
  if (const auto found = tokens_.find(request.endpoint_id); found != tokens_.end()) token = found->second;
  if (debug_http_) {
    // Tokens are hidden before the line is escaped, which could change how they are spelled.
    support::io::write_debug_line(
        fmt::format("tovik debug http request url={} body={}",
                    target->may_hold_user_part ? std::string(NOT_SHOWN) : secrets_.hide(request.url),
                    secrets_.hide(body)));
  }

  Connected socket = co_await connect_to_host(*target, resolver_, connect_timeout_);
  if (!socket) co_return std::unexpected(socket.error());

  const std::string head = render_request_head(*target, body.size(), request.kind, token, request.headers);
  if (const auto [error, size] = co_await asio::async_write(*socket, asio::buffer(head), use_tuple); error) {
    co_return std::unexpected(failed(fmt::format("failed to write HTTP request: {}", error.message())));
  }
  if (const auto [error, size] = co_await asio::async_write(*socket, asio::buffer(body), use_tuple); error) {
    co_return std::unexpected(failed(fmt::format("failed to write HTTP request body: {}", error.message())));
  }
  const auto raw = co_await read_final_reply(*socket);
  if (!raw) co_return std::unexpected(raw.error());

  const SecretTokens server_secrets = secrets_for(request.endpoint_id);
  std::expected<std::string, ModelProviderError> decoded = parse_http_response(*raw, server_secrets);
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  if (debug_http_) {
    support::io::write_debug_line(fmt::format("tovik debug http response body={}", server_secrets.hide(*decoded)));
  }
  co_return parse_json_reply(*decoded);
}

}  // namespace models
