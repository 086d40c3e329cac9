#include "models/http_request_head.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace models {
namespace {

TEST(ParseHttpTarget, SplitsHostPortAndPath) {
  const std::vector<std::pair<std::string, HttpTarget>> cases = {
      {"http://127.0.0.1:8080/v1/chat/completions", {"127.0.0.1", 8080, "/v1/chat/completions"}},
      {"http://models.internal", {"models.internal", 80, "/"}},
      {"http://models.internal/", {"models.internal", 80, "/"}},
      {"http://h:+81/x?key=a/b&c=:d", {"h", 81, "/x?key=a/b&c=:d"}},
      {"http://h:0/", {"h", 0, "/"}},
      {"http://h:65535//double", {"h", 65535, "//double"}},
      // The authority ends at the path, the query or the fragment; a fragment is not sent.
      {"http://h:8080?api-version=2024-06-01", {"h", 8080, "/?api-version=2024-06-01"}},
      {"http://h/v1?a=b#frag?x/y", {"h", 80, "/v1?a=b"}},
      {"http://h#frag", {"h", 80, "/"}},
      {"http://h/v1/@x", {"h", 80, "/v1/@x"}},
      // An IPv6 literal keeps its brackets, as Host writes it; the port follows them.
      {"http://[::1]/v1", {"[::1]", 80, "/v1"}},
      {"http://[::1]:8080/v1", {"[::1]", 8080, "/v1"}},
      {"http://[fe80::1:2]:81?q", {"[fe80::1:2]", 81, "/?q"}},
  };
  for (const auto& [url, target] : cases) {
    const auto parsed = parse_http_target(url);
    ASSERT_TRUE(parsed.has_value()) << url << ": " << to_string(parsed.error());
    EXPECT_EQ(*parsed, target) << url;
  }
}

TEST(ParseHttpTarget, RefusesWhatItCannotReach) {
  const std::string scheme = "invalid model request: CLI HTTP model transport currently supports only http:// URLs";
  const std::string no_host = "invalid model request: model URL host is empty";
  const std::string bad_port = "invalid model request: model URL port is invalid: ";
  const std::string user_part = "invalid model request: model URL must not hold a user name or password";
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
      {"http://[::1]:80:/v1", bad_port + "80:"},
      {"http://[::1]x/v1", bad_port + "x"},
      {"http://[::1]:/v1", bad_port},
      {"http://[]:80/v1", no_host},
      {"http://h:8\x1B[31m/v1", bad_port + "8\\u{1b}[31m"},
      // The port is read before the host is looked at.
      {"http://:x/v1", bad_port + "x"},
      // A user part is refused, its password unshown.
      {"http://alice:s3cretPassw0rd@127.0.0.1:8080/v1", user_part},
      {"http://alice:s3cretPassw0rd@127.0.0.1/v1", user_part},
      {"http://alice@[::1]?q", user_part},
  };
  for (const auto& [url, error] : cases) {
    const auto parsed = parse_http_target(url);
    ASSERT_FALSE(parsed.has_value()) << url;
    EXPECT_EQ(to_string(parsed.error()), error) << url;
  }
}

TEST(RenderRequestHead, WritesTheFixedLinesThenTheTokenThenTheRequestHeadersEachOnce) {
  const HttpTarget target{"10.0.0.7", 8443, "/v1/messages?beta=1"};
  const std::string fixed =
      "POST /v1/messages?beta=1 HTTP/1.1\r\n"
      "Host: 10.0.0.7:8443\r\n"
      "Content-Type: application/json\r\n"
      "Accept: application/json\r\n"
      "Content-Length: 42\r\n"
      "Connection: close\r\n";
  const HttpHeaders claude_headers = {{"content-type", "application/json"}, {"anthropic-version", "2023-06-01"}};
  const HttpHeaders hostile_headers = {{"HOST", "evil"},           {"Authorization", "Bearer other"},
                                       {"X-Api-Key", "other"},     {"content-LENGTH", "1"},
                                       {"content-type", "text/x"}, {"ACCEPT", "text/html"},
                                       {"Connection", "keep-alive"}, {"x-trace", "1"}};
  struct Case {
    std::string name;
    ModelProviderKind kind;
    std::optional<std::string_view> token;
    HttpHeaders headers;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"openai with a token", ModelProviderKind::OpenAi, "sk-1", {{"content-type", "application/json"}},
       "Authorization: Bearer sk-1\r\n"},
      {"compatible without a token", ModelProviderKind::OpenAiCompatible, std::nullopt,
       {{"content-type", "application/json"}}, ""},
      {"claude with a token", ModelProviderKind::Claude, "ak-2", claude_headers,
       "x-api-key: ak-2\r\nanthropic-version: 2023-06-01\r\n"},
      {"claude without a token", ModelProviderKind::Claude, std::nullopt, claude_headers,
       "anthropic-version: 2023-06-01\r\n"},
      {"local kinds take no token", ModelProviderKind::BuiltInLocal, "t", {}, ""},
      {"headers that would repeat or override the fixed lines or the token are dropped", ModelProviderKind::OpenAi,
       "sk-1", hostile_headers, "Authorization: Bearer sk-1\r\nx-trace: 1\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_request_head(target, 42, c.kind, c.token, c.headers), fixed + c.rest + "\r\n") << c.name;
  }
}

TEST(RenderRequestHead, NamesThePortInHostUnlessItIs80) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8080/v1", "Host: 127.0.0.1:8080\r\n"},
      {"http://models.internal/v1", "Host: models.internal\r\n"},
      {"http://models.internal:80/v1", "Host: models.internal\r\n"},
      {"http://h:08080/v1", "Host: h:8080\r\n"},
      {"http://h:0/", "Host: h:0\r\n"},
      {"http://[::1]:11434/v1", "Host: [::1]:11434\r\n"},
      {"http://[::1]/v1", "Host: [::1]\r\n"},
  };
  for (const auto& [url, host_line] : cases) {
    const auto target = parse_http_target(url);
    ASSERT_TRUE(target.has_value()) << url;
    const std::string head = render_request_head(*target, 0, ModelProviderKind::OpenAi, std::nullopt, {});
    EXPECT_EQ(head.substr(head.find("\r\n") + 2, host_line.size()), host_line) << url;
  }
}

TEST(IsRequestHeadText, RefusesControlsAndWhatIsNotUtf8) {
  const std::vector<std::string> refused = {"sk-x\r\nX-Injected: 1", "a\n", "\r", std::string("nul\0", 4),
                                            "tab\t", "esc\x1B", "del\x7F", "nel\xC2\x85", "c1\xC2\x80",
                                            "c1\xC2\x9F", "\x1F",
                                            // 0x85 is NEL to a parser that reads the head as Latin-1.
                                            "\x85", "sk-\x85x", "\xC2", "\xFF~", "\xED\xA0\x80", "\xC0\x8A"};
  for (const std::string& text : refused) {
    EXPECT_FALSE(is_request_head_text(text)) << ::testing::PrintToString(text);
  }
  for (std::string text : {"", "sk-proj-0123 456", "ключ", "\xC2\xA0", "\xE2\x80\xA8", "http://h:8080/v1?q=a b"}) {
    EXPECT_TRUE(is_request_head_text(text)) << ::testing::PrintToString(text);
  }
}

TEST(HoldsUserPart, LooksOnlyBetweenTheSchemeAndThePath) {
  for (std::string url : {"http://alice@h/v1", "http://alice:pw@h:8080/v1", "https://a:b@h", "HTTP://a@h",
                          "http://@h/v1", "http://a:b@[::1]:80?q", "http://h:80@evil/v1"}) {
    EXPECT_TRUE(holds_user_part(url)) << url;
  }
  for (std::string url : {"http://h/v1", "http://h/v1/@x", "http://h?mail=a@b", "http://h#a@b", "alice:pw@h/v1",
                          "http://[::1]:80/v1", ""}) {
    EXPECT_FALSE(holds_user_part(url)) << url;
  }
}

}  // namespace
}  // namespace models
