/*
 * Tests the HTTP transport against real loopback sockets and injected resolvers. It covers a
 * connect deadline with a listener whose queue is full, a name lookup that stalls past the
 * deadline, refused connections and non-http URLs, and, through HttpModelProvider, a full exchange
 * and the hiding of tokens in the server's text. Each fake server runs serve_once on its own
 * std::thread while the test's Runtime drives the coroutine with block_on. The server thread is
 * joined after block_on returns, so whatever it captured is complete before it is checked.
 */
#include "models/http_transport.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "models/http_provider.hpp"
#include "support/async/runtime.hpp"

namespace models {
namespace {

using namespace std::chrono_literals;

// A TCP socket on 127.0.0.1 with a port of the system's choice, closed when the test ends.
class LoopbackSocket {
 public:
  // Binding to port 0 lets the system choose a free port, which getsockname then reads back into
  // the same address.
  LoopbackSocket() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    // The port arrives in network byte order, so ntohs is needed before it is compared with or
    // formatted into URLs.
    port_ = ntohs(address.sin_port);
  }
  // Copying is deleted, so each descriptor is closed exactly once, by the object that opened it.
  ~LoopbackSocket() { close(fd_); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

  // Connects to `port` as a client, blocking.
  bool connect_to(std::uint16_t port) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Accepts one connection, reads the whole request (its head and Content-Length bytes of body),
// answers with `reply` and closes.
std::string serve_once(const LoopbackSocket& listener, const std::string& reply) {
  // Blocks until the transport connects; a failed accept is not checked, so the read below fails
  // and the loop ends with an empty request.
  const int connection = accept(listener.fd(), nullptr, nullptr);
  std::string request;
  // The request is whole once the blank line is found, a Content-Length header is present, and the
  // size reaches the body start plus that length; for example, a head ending at offset 100 with
  // "Content-Length: 2" needs 100 + 4 + 2 = 106 bytes. stoul stops at the "\r" after the digits.
  const auto complete = [&request] {
    const std::size_t head_end = request.find("\r\n\r\n");
    const std::size_t length_at = request.find("Content-Length: ");
    if (head_end == std::string::npos || length_at == std::string::npos) return false;
    return request.size() >= head_end + 4 + std::stoul(request.substr(length_at + 16));
  };
  char buffer[4096];
  while (!complete()) {
    const ssize_t got = read(connection, buffer, sizeof buffer);
    // A read of zero (the peer closed) or an error ends the loop with whatever has arrived.
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  // The reply is written only after the whole request has arrived, and the close that follows is
  // what the transport reads as the end of the reply.
  EXPECT_EQ(write(connection, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  close(connection);
  return request;
}

// Endpoint "cli_routing" has no token in any transport handed to send_error, so no Authorization
// header is sent.
HttpModelRequest request_to(std::string url) {
  return HttpModelRequest{.endpoint_id = "cli_routing", .url = std::move(url), .headers = {},
                          .body = nlohmann::json::object(), .kind = ModelProviderKind::OpenAiCompatible};
}

// A success becomes "no error", so an unexpected success shows up readably in the failed
// comparison.
std::string send_error(support::async::Runtime& runtime, const CliHttpModelTransport& transport, std::string url) {
  const HttpReplyResult reply = runtime.block_on(transport.send(request_to(std::move(url))));
  return reply ? "no error" : to_string(reply.error());
}

TEST(CliHttpModelTransport, GivesUpConnectingAtTheDeadline) {
  // A listener that never accepts and whose queue holds one connection: once a client sits in
  // the queue, Linux drops further handshakes, so the next connection attempt hangs.
  LoopbackSocket listener;
  // A backlog of 0 leaves room for the single queued client and no more.
  ASSERT_EQ(listen(listener.fd(), 0), 0);
  LoopbackSocket queued;
  ASSERT_TRUE(queued.connect_to(listener.port()));

  support::async::Runtime runtime(2);
  // The 300 ms timeout is the one deadline for this call's connection attempt.
  const CliHttpModelTransport transport({}, {}, false, 300ms);
  const auto started = std::chrono::steady_clock::now();
  const std::string error = send_error(runtime, transport, fmt::format("http://127.0.0.1:{}/v1", listener.port()));
  const auto waited = std::chrono::steady_clock::now() - started;
  // The URL holds no "@", so the host and port are shown as given.
  EXPECT_EQ(error, fmt::format("model provider failed: timed out connecting to 127.0.0.1:{}", listener.port()));
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 60s);  // the kernel alone would give up after about two minutes
}

TEST(CliHttpModelTransport, GivesUpAtTheDeadlineWhileTheNameLookupStalls) {
  // A resolver that answers only when the test lets it, or after a long while with a failure of
  // its own: a transport that waited for it would report that failure instead of the deadline.
  struct Stall {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> returned = false;
  };
  // Shared so that the resolver, still blocked on its detached thread after the runtime is gone,
  // keeps the Stall it touches alive.
  const auto stall = std::make_shared<Stall>();
  const HostResolver stalling = [stall](const std::string&, std::uint16_t) -> HostAddresses {
    stall->released.wait_for(10s);
    stall->returned = true;
    return std::unexpected(std::string("the lookup gave up"));
  };
  {
    support::async::Runtime runtime(2);
    const CliHttpModelTransport transport({}, {}, false, 200ms, stalling);
    // The expected text is the deadline's, not "the lookup gave up", and the host name is shown as
    // it stands because it is not a literal address.
    EXPECT_EQ(send_error(runtime, transport, "http://stalled.example:8080/v1"),
              "model provider failed: timed out connecting to stalled.example:8080");
  }
  // Both the call and the run time ended while the lookup was still stalled.
  EXPECT_FALSE(stall->returned);
  stall->release.set_value();  // the lookup left behind ends on its own thread
}

TEST(CliHttpModelTransport, ReportsTheSystemsReasonWhenNobodyListens) {
  std::uint16_t port = 0;
  {
    LoopbackSocket unused;  // bound, never listening, then released
    // Once the socket is closed nothing is bound to this port, so a connection to it is expected
    // to be refused.
    port = unused.port();
  }
  support::async::Runtime runtime(1);
  const CliHttpModelTransport transport({}, {}, false);
  // "Connection refused" is the system's message for the last (here the only) address tried.
  EXPECT_EQ(send_error(runtime, transport, fmt::format("http://127.0.0.1:{}/v1/chat/completions", port)),
            fmt::format("model provider failed: failed to connect to 127.0.0.1:{}: Connection refused", port));
  // An https URL is turned down while the URL is parsed, as an invalid request, before any
  // connection is made.
  EXPECT_EQ(send_error(runtime, transport, "https://127.0.0.1/v1"),
            "invalid model request: CLI HTTP model transport currently supports only http:// URLs");
}

TEST(HttpModelProvider, ResolvesHostNamesAndReadsTheReply) {
  LoopbackSocket listener;
  ASSERT_EQ(listen(listener.fd(), 1), 0);
  std::string request;
  // The server thread writes `request`, which is read only after the join below.
  std::thread server([&] {
    request = serve_once(listener, "HTTP/1.1 200 OK\r\n\r\n"
                                   R"({"choices":[{"message":{"content":"pong"}}],"usage":{"prompt_tokens":3,"completion_tokens":1}})");
  });
  support::async::Runtime runtime(2);
  const HttpModelProvider provider(ModelProviderKind::OpenAi, CliHttpModelTransport({{"e", "sk-1"}}, {}, false));
  // "localhost" is not a literal address, so it goes through resolve_host, the default resolver.
  const ModelEndpoint endpoint{.id = "e", .model_id = "m", .url = fmt::format("http://localhost:{}/v1", listener.port()),
                               .kind = ModelProviderKind::OpenAi};
  const ChatResult result = runtime.block_on(provider.chat(endpoint, {{{ChatRole::User, "ping"}}, TextFormat{}, 5}));
  server.join();
  ASSERT_TRUE(result.has_value()) << to_string(result.error());
  EXPECT_EQ(*result, (ChatResponse{"pong", TokenUsage{3, 1}}));
  // The request line's path gains "/chat/completions" after the URL's "/v1", while the Host header
  // keeps the name and port as the URL gave them.
  EXPECT_EQ(request.substr(0, request.find("Content-Type")),
            fmt::format("POST /v1/chat/completions HTTP/1.1\r\nHost: localhost:{}\r\n", listener.port()));
  EXPECT_NE(request.find("\r\nAuthorization: Bearer sk-1\r\n"), std::string::npos);
}

TEST(HttpModelProvider, HidesTheTokenOnlyInTheServersText) {
  // Tokens that also occur in the program's own wording, which must stay as it is.
  struct Case {
    std::string token;
    std::string reply;
    std::string error;
    std::vector<std::string> secrets = {};  // configured tokens, of any endpoint
  };
  // In the first case the token "1" hides every "1" in the server's text ("11" becomes two
  // markers, "x1" becomes "x[redacted]"), yet "401" in the program's own wording stays.
  const std::vector<Case> cases = {
      {"1", "HTTP/1.1 401 Unauthorized\r\n\r\nbad key 1; 11 x1",
       "model provider failed: HTTP model provider returned status 401: bad key [redacted]; [redacted][redacted] "
       "x[redacted]"},
      {"model", "HTTP/1.1 404 Not Found\r\n\r\nno model here",
       "model provider failed: HTTP model provider returned status 404: no [redacted] here"},
      {"model", "HTTP/1.1 200 OK\r\n\r\n{\"echo\":\"model\"}",
       "model provider failed: model response missing choices[0].message.content or reasoning_content: "
       "{\"echo\":\"[redacted]\"}"},
      {"", "HTTP/1.1 500 Oops\r\n\r\nan empty token hides nothing",
       "model provider failed: HTTP model provider returned status 500: an empty token hides nothing"},
      {"model ", "HTTP/1.1 404 Not Found\r\n\r\nno model here",
       "model provider failed: HTTP model provider returned status 404: no [redacted] here"},
      // The endpoint's short token overlapping a longer configured one leaves nothing of either.
      {"K9x2-bbbb", "HTTP/1.1 401 Unauthorized\r\n\r\nkey aaaaaaaaaaaaaaaa-K9x2-bbbb!",
       "model provider failed: HTTP model provider returned status 401: key [redacted]!",
       {"aaaaaaaaaaaaaaaa-K9x2"}},
      {"K9x2-bbbb", "HTTP/1.1 200 OK\r\n\r\n{\"echo\":\"aaaaaaaaaaaaaaaa-K9x2-bbbb\"}",
       "model provider failed: model response missing choices[0].message.content or reasoning_content: "
       "{\"echo\":\"[redacted]\"}",
       {"aaaaaaaaaaaaaaaa-K9x2"}},
  };
  support::async::Runtime runtime(2);
  // Each case gets a fresh listener and server thread, joined before the next case starts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    LoopbackSocket listener;
    ASSERT_EQ(listen(listener.fd(), 1), 0);
    // The thread captures `listener` and `c` by reference; the join before the loop body ends
    // keeps both alive while it runs.
    std::thread server([&] { serve_once(listener, c.reply); });
    const HttpModelProvider provider(ModelProviderKind::OpenAi,
                                     CliHttpModelTransport({{"e", c.token}}, SecretTokens(c.secrets), false));
    const ModelEndpoint endpoint{.id = "e", .model_id = "m",
                                 .url = fmt::format("http://127.0.0.1:{}/v1", listener.port()),
                                 .kind = ModelProviderKind::OpenAi};
    const ChatResult result = runtime.block_on(provider.chat(endpoint, {{{ChatRole::User, "ping"}}, TextFormat{}, 5}));
    server.join();
    // Each case is built to fail, through an error status or a 200 body without the expected
    // content.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(to_string(result.error()), c.error);
  }
}

TEST(HttpModelProvider, RefusesEndpointsOfAnotherKindOrWithoutAddress) {
  support::async::Runtime runtime(1);
  const HttpModelProvider provider(ModelProviderKind::Claude, CliHttpModelTransport({}, {}, false));
  EXPECT_EQ(provider.kind(), ModelProviderKind::Claude);
  const ChatRequest request{{{ChatRole::User, "hi"}}, TextFormat{}, std::nullopt};
  // The first endpoint is expected to fail on its kind, not on connecting to its URL.
  const std::vector<std::pair<ModelEndpoint, std::string>> cases = {
      {{.id = "e", .url = "http://127.0.0.1:9/v1", .kind = ModelProviderKind::OpenAi},
       "invalid model request: provider kind claude cannot handle endpoint kind openai"},
      {{.id = "e", .kind = ModelProviderKind::Claude}, "invalid model request: model e has no URL"},
      {{.id = "e", .url = "https://api.anthropic.com/v1", .kind = ModelProviderKind::Claude},
       "invalid model request: CLI HTTP model transport currently supports only http:// URLs"},
  };
  for (const auto& [endpoint, error] : cases) {
    const ChatResult result = runtime.block_on(provider.chat(endpoint, request));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(to_string(result.error()), error);
  }
}

}  // namespace
}  // namespace models
