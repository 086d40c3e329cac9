/*
 * Checks, through tables, how parse_http_target splits a URL into host, port and path, which URLs
 * it refuses and with what exact message, and what render_request_head writes for each provider
 * kind. Each table runs in one loop that names the failing input, so a new case needs only a new
 * row.
 */
#include "models/http_request_head.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace models {
namespace {

TEST(ParseHttpTarget, SplitsHostPortAndPath) {
  // Rows list the HttpTarget members in order; the zone and the user-part flag keep their
  // defaults, and the defaulted == compares them too. A leading plus, port 0 and a doubled slash
  // in the path are all accepted as they stand.
  const std::vector<std::pair<std::string, HttpTarget>> cases = {
      {"http://127.0.0.1:8080/v1/chat/completions", {"127.0.0.1", 8080, "/v1/chat/completions"}},
      {"http://models.internal", {"models.internal", 80, "/"}},
      {"http://models.internal/", {"models.internal", 80, "/"}},
      {"http://h:+81/x?key=a/b&c=:d", {"h", 81, "/x?key=a/b&c=:d"}},
      {"http://h:0/", {"h", 0, "/"}},
      {"http://h:65535//double", {"h", 65535, "//double"}},
      // Split at the last colon, so anything before it is the host.
      {"http://user:pw@h:90/p", {"user:pw@h", 90, "/p"}},
  };
  for (const auto& [url, target] : cases) {
    const auto parsed = parse_http_target(url);
    // ASSERT ends the test here, before *parsed would be read from a failure.
    ASSERT_TRUE(parsed.has_value()) << url << ": " << to_string(parsed.error());
    EXPECT_EQ(*parsed, target) << url;
  }
}

TEST(ParseHttpTarget, RefusesWhatItCannotReach) {
  const std::string scheme = "invalid model request: CLI HTTP model transport currently supports only http:// URLs";
  const std::string no_host = "invalid model request: model URL host is empty";
  const std::string bad_port = "invalid model request: model URL port is invalid: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.openai.com/v1/chat/completions", scheme},
      {"HTTP://h/v1", scheme},
      {"http:/h", scheme},
      {"127.0.0.1:8080/v1", scheme},
      {"http:///chat/completions", no_host},
      {"http://", no_host},
      {"http://:8080/v1", no_host},
      {"http://h:/v1", bad_port},
      {"http://h:65536/v1", bad_port + "65536"},
      {"http://h:-1/v1", bad_port + "-1"},
      {"http://h:++1/v1", bad_port + "++1"},
      {"http://h:8o/v1", bad_port + "8o"},
      {"http://[::1]:80:/v1", bad_port},
      // The port is read before the host is looked at.
      {"http://:x/v1", bad_port + "x"},
  };
  for (const auto& [url, error] : cases) {
    const auto parsed = parse_http_target(url);
    ASSERT_FALSE(parsed.has_value()) << url;
    EXPECT_EQ(to_string(parsed.error()), error) << url;
  }
}

TEST(RenderRequestHead, WritesTheFixedLinesThenTheTokenThenTheRequestHeaders) {
  const HttpTarget target{"10.0.0.7", 8443, "/v1/messages?beta=1"};
  const std::string fixed =
      "POST /v1/messages?beta=1 HTTP/1.1\r\n"
      "Host: 10.0.0.7\r\n"
      "Content-Type: application/json\r\n"
      "Accept: application/json\r\n"
      "Content-Length: 42\r\n"
      "Connection: close\r\n";
  const HttpHeaders claude_headers = {{"content-type", "application/json"}, {"anthropic-version", "2023-06-01"}};
  // Names are dropped in any letter case: HOST, Authorization, X-Api-Key and content-LENGTH go,
  // while x-trace passes through after the token line.
  const HttpHeaders hostile_headers = {{"HOST", "evil"},           {"Authorization", "Bearer other"},
                                       {"X-Api-Key", "other"},     {"content-LENGTH", "1"},
                                       {"content-type", "text/x"}, {"x-trace", "1"}};
  struct Case {
    std::string name;
    ModelProviderKind kind;
    std::optional<std::string_view> token;
    HttpHeaders headers;
    std::string rest;
  };
  // The token goes under Authorization as Bearer or under x-api-key, as the kind requires, ahead
  // of the request headers in their given order. A missing token writes no line, and BuiltInLocal
  // writes none even when given one.
  const std::vector<Case> cases = {
      {"openai with a token", ModelProviderKind::OpenAi, "sk-1", {{"content-type", "application/json"}},
       "Authorization: Bearer sk-1\r\ncontent-type: application/json\r\n"},
      {"compatible without a token", ModelProviderKind::OpenAiCompatible, std::nullopt,
       {{"content-type", "application/json"}}, "content-type: application/json\r\n"},
      {"claude with a token", ModelProviderKind::Claude, "ak-2", claude_headers,
       "x-api-key: ak-2\r\ncontent-type: application/json\r\nanthropic-version: 2023-06-01\r\n"},
      {"claude without a token", ModelProviderKind::Claude, std::nullopt, claude_headers,
       "content-type: application/json\r\nanthropic-version: 2023-06-01\r\n"},
      {"local kinds take no token", ModelProviderKind::BuiltInLocal, "t", {}, ""},
      {"headers that would override the fixed lines or the token are dropped", ModelProviderKind::OpenAi, "sk-1",
       hostile_headers, "Authorization: Bearer sk-1\r\ncontent-type: text/x\r\nx-trace: 1\r\n"},
  };
  for (const Case& c : cases) {
    // Each head is the fixed lines, then the rest, then the empty line that ends it;
    // Content-Length shows the 42 passed in.
    EXPECT_EQ(render_request_head(target, 42, c.kind, c.token, c.headers), fixed + c.rest + "\r\n") << c.name;
  }
}

}  // namespace
}  // namespace models
