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
      {"http://h/v1/@x", {"h", 80, "/v1/@x", "", true}},
      // An IPv6 literal keeps its brackets, as Host writes it; the port follows them.
      {"http://[::1]/v1", {"[::1]", 80, "/v1"}},
      {"http://[::1]:8080/v1", {"[::1]", 8080, "/v1"}},
      {"http://[fe80::1:2]:81?q", {"[fe80::1:2]", 81, "/?q"}},
      {"http://[::ffff:127.0.0.1]:81/", {"[::ffff:127.0.0.1]", 81, "/"}},
      // A zone id is this machine's own: it is kept for connecting, apart from the host.
      {"http://[::1%lo]:8080/v1", {"[::1]", 8080, "/v1", "lo"}},
      {"http://[fe80::1%25eth0]/v1", {"[fe80::1]", 80, "/v1", "eth0"}},
      {"http://[fe80::1%25en-0.a_b~]/v1", {"[fe80::1]", 80, "/v1", "en-0.a_b~"}},
      // Without brackets, the port follows the last colon; Host wants the brackets all the same.
      {"http://::1:8080/v1", {"[::1]", 8080, "/v1"}},
      // An "@" after a host and port that can be read is the path's; the host and port may still
      // be pieces of a password, so they are marked not to be shown.
      {"http://h:8080/v1/models/name@001:predict", {"h", 8080, "/v1/models/name@001:predict", "", true}},
      {"http://h/v1/a%2Fb%40c", {"h", 80, "/v1/a%2Fb%40c", "", true}},
  };
  for (const auto& [url, target] : cases) {
    const auto parsed = parse_http_target(url);
    ASSERT_TRUE(parsed.has_value()) << url << ": " << to_string(parsed.error());
    EXPECT_EQ(*parsed, target) << url;
  }
}

TEST(ParseHttpTarget, ConnectsToTheAddressWithoutBracketsAndWithItsZone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://models.internal:8080/v1", "models.internal"},
      {"http://[::1]/v1", "::1"},
      {"http://[fe80::1%25eth0]:81/v1", "fe80::1%eth0"},
      {"http://fe80::1%lo:81/v1", "fe80::1%lo"},
  };
  for (const auto& [url, address] : cases) {
    const auto parsed = parse_http_target(url);
    ASSERT_TRUE(parsed.has_value()) << url << ": " << to_string(parsed.error());
    EXPECT_EQ(parsed->address(), address) << url;
  }
}

TEST(ParseHttpTarget, RefusesWhatItCannotReach) {
  const std::string scheme = "invalid model request: CLI HTTP model transport currently supports only http:// URLs";
  const std::string no_host = "invalid model request: model URL host is empty";
  const std::string bad_port = "invalid model request: model URL port is invalid: ";
  const std::string bad_host = "invalid model request: model URL host is invalid: ";
  const std::string unshown = " is invalid (not shown: the URL may hold a user name or password)";
  const std::string port_unshown = "invalid model request: model URL port" + unshown;
  const std::string host_unshown = "invalid model request: model URL host" + unshown;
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
      // Brackets hold a whole IPv6 literal, and close; nothing else is looked up.
      {"http://[localhost]:8080/v1", bad_host + "[localhost]"},
      {"http://[127.0.0.1]/v1", bad_host + "[127.0.0.1]"},
      {"http://[v1.fe80::1]/v1", bad_host + "[v1.fe80::1]"},
      {"http://[::1%]/v1", bad_host + "[::1%]"},
      {"http://[::1%25]/v1", bad_host + "[::1%25]"},
      {"http://[::1%lo:80]/v1", bad_host + "[::1%lo:80]"},
      {"http://[::1%25%6co]/v1", bad_host + "[::1%25%6co]"},
      {"http://[::1/v1", bad_host + "[::1"},
      {"http://[::8080/v1", bad_host + "[::8080"},
      {"http://[/v1", bad_host + "["},
      {"http://h[::1]:80/v1", bad_host + "h[::1]"},
      {"http://h]:8080/v1", bad_host + "h]"},
      {"http://[[::1]:80/v1", bad_host + "[[::1]"},
      // A name holds no colon; only an IPv6 literal may go without its brackets.
      {"http://localhost::9/v1", bad_host + "localhost:"},
      // A password holding "/", "?" or "#" ends the authority early: nothing of it is quoted.
      {"http://alice:wJalrXUtn/K7MDENG@127.0.0.1:8080/v1", port_unshown},
      {"http://alice:Pa55#word@127.0.0.1/v1", port_unshown},
      {"http://alice:s3cr?et@h/v1", port_unshown},
      {"http://alice:s3cr/et%40h/v1", port_unshown},
      {"http://alice:s3:12/et@h/v1", host_unshown},
      {"http://[::1/et@h/v1", host_unshown},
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
      {"http://[fe80::1%25eth0]:8080/v1", "Host: [fe80::1]:8080\r\n"},
      {"http://::1:8080/v1", "Host: [::1]:8080\r\n"},
  };
  for (const auto& [url, host_line] : cases) {
    const auto target = parse_http_target(url);
    ASSERT_TRUE(target.has_value()) << url;
    const std::string head = render_request_head(*target, 0, ModelProviderKind::OpenAi, std::nullopt, {});
    EXPECT_EQ(head.substr(head.find("\r\n") + 2, host_line.size()), host_line) << url;
  }
}

TEST(RequestHeadTextFault, RefusesControlsAndWhatIsNotUtf8) {
  const std::vector<std::pair<std::string, HeadTextFault>> refused = {
      {"sk-x\r\nX-Injected: 1", HeadTextFault::ControlCharacter},
      {"a\n", HeadTextFault::ControlCharacter},
      {"\r", HeadTextFault::ControlCharacter},
      {std::string("nul\0", 4), HeadTextFault::ControlCharacter},
      {"tab\t", HeadTextFault::ControlCharacter},
      {"esc\x1B", HeadTextFault::ControlCharacter},
      {"del\x7F", HeadTextFault::ControlCharacter},
      {"nel\xC2\x85", HeadTextFault::ControlCharacter},
      {"c1\xC2\x80", HeadTextFault::ControlCharacter},
      {"c1\xC2\x9F", HeadTextFault::ControlCharacter},
      {"\x1F", HeadTextFault::ControlCharacter},
      // 0x85 is NEL to a parser that reads the head as Latin-1, but here it is no UTF-8.
      {"\x85", HeadTextFault::NotUtf8},
      {"sk-\x85x", HeadTextFault::NotUtf8},
      {"\xC2", HeadTextFault::NotUtf8},
      {"\xFF~", HeadTextFault::NotUtf8},
      {"\xED\xA0\x80", HeadTextFault::NotUtf8},
      {"\xC0\x8A", HeadTextFault::NotUtf8},
      // The first fault is the one named.
      {"\x1B\xFF", HeadTextFault::ControlCharacter},
      {"\xFF\x1B", HeadTextFault::NotUtf8},
  };
  for (const auto& [text, fault] : refused) {
    EXPECT_EQ(request_head_text_fault(text), fault) << ::testing::PrintToString(text);
  }
  for (std::string text : {"", "sk-proj-0123 456", "ключ", "\xC2\xA0", "\xE2\x80\xA8", "http://h:8080/v1?q=a b"}) {
    EXPECT_EQ(request_head_text_fault(text), std::nullopt) << ::testing::PrintToString(text);
  }
}

TEST(UserPartIn, FindsAUserPartAndWhereOneMayHide) {
  const std::vector<std::pair<std::string, UserPart>> cases = {
      {"http://alice@h/v1", UserPart::Named},
      {"http://alice:pw@h:8080/v1", UserPart::Named},
      {"https://a:b@h", UserPart::Named},
      {"HTTP://a@h", UserPart::Named},
      {"http://@h/v1", UserPart::Named},
      {"http://a:b@[::1]:80?q", UserPart::Named},
      {"http://h:80@evil/v1", UserPart::Named},
      {"http://alice%40corp:p%2Fw@h/v1", UserPart::Named},
      // A "/", "?" or "#" in the password ends the authority before the "@".
      {"http://alice:wJalrXUtn/K7MDENG@h:8080/v1", UserPart::Possible},
      {"http://alice:Pa55#word@h", UserPart::Possible},
      {"http://alice:s3cr?et@[::1]:8080/v1", UserPart::Possible},
      {"HTTP://alice:pw/x@h", UserPart::Possible},
      {"https://alice:pw/x@h", UserPart::Possible},
      {"http://alice:p:w/x@h:8080/v1", UserPart::Possible},
      {"http://[::1/x@h", UserPart::Possible},
      {"http://:pw/x@h", UserPart::Possible},
      {"http://alice:pw%40h/v1", UserPart::Possible},
      // After a host and port that can be read, an "@" is the path's, the query's or the fragment's.
      {"http://h/v1", UserPart::None},
      {"http://h/v1/@x", UserPart::None},
      {"http://h:8080/v1/models/name@001:predict", UserPart::None},
      {"http://h?mail=a@b", UserPart::None},
      {"http://h#a@b", UserPart::None},
      {"http://[::1]:80/v1%40x", UserPart::None},
      // Without an "@" nothing can hide, and without a scheme there is no authority.
      {"http://h:x/v1", UserPart::None},
      {"alice:pw@h/v1", UserPart::None},
      {"", UserPart::None},
  };
  for (const auto& [url, user_part] : cases) {
    EXPECT_EQ(user_part_in(url), user_part) << url;
  }
}

}  // namespace
}  // namespace models
