/*
 * Checks how a model server's reply is taken apart: parse_http_response on whole byte strings,
 * FinalReplyReceiver on bytes fed in pieces, and parse_json_reply on bodies. The receiver tests
 * compare against parse_http_response of the same bytes, so both must agree on which heads are
 * interim and what the final reply holds. Failures compare as whole messages, so any change of
 * wording breaks these tables.
 */
#include "models/http_response.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace models {
namespace {

// One space after the colon, as is_chunked needs: it matches the start of each lower-cased line
// against "transfer-encoding: chunked".
const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(ParseHttpResponse, DecodesTheBodyOfSuccessfulReplies) {
  struct Case {
    std::string name;
    std::string raw;
    std::string body;
  };
  // Worked traces: "A" is ten in hex, so the second chunk takes 0123456789; "+2" is accepted as a
  // size, and a final "0" with no blank line after it still ends decoding. After "hiXY0" the bytes
  // XY are skipped unread and "0" is the next size line. The 103 reply's own Transfer-Encoding is
  // ignored, since only the final head is read, so that body comes back undecoded.
  const std::vector<Case> cases = {
      {"plain body", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":1}", "{\"a\":1}"},
      {"Content-Length is not consulted", "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nlonger", "longer"},
      {"empty body", "HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"status at the top of the range", "HTTP/1.0  299\tfine\r\n\r\nx", "x"},
      {"one chunk", chunked_head + "5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"several chunks, upper-case hex", chunked_head + "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", "abc0123456789"},
      {"extension and white space around the size", chunked_head + " 5 ;name=value\r\nhello\r\n0\r\n\r\n", "hello"},
      {"leading plus sign", chunked_head + "+2\r\nhi\r\n0\r\n", "hi"},
      {"trailers after the last chunk are ignored", chunked_head + "2\r\nhi\r\n0\r\nX-Trailer: 1\r\n\r\n", "hi"},
      {"the two bytes after a chunk are not checked", chunked_head + "2\r\nhiXY0\r\n\r\n", "hi"},
      {"header name in any case", "HTTP/1.1 200 OK\r\ntRANSFER-ENCODING: Chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n", "z"},
      {"no space after the colon: not chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n5\r\nhello\r\n0",
       "5\r\nhello\r\n0"},
      {"another coding first: not chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\nz",
       "1\r\nz"},
      {"body bytes are kept as they are", "HTTP/1.1 200 OK\r\n\r\n\xff\xfe", "\xff\xfe"},
      // Interim replies (1xx but 101) are skipped; only the final reply's head counts.
      {"100 Continue before the reply", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n{}", "{}"},
      {"several interim replies with headers of their own",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\nTransfer-Encoding: chunked\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
       "HTTP/1.1 200 OK\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
       "2\r\nhi\r\n0\r\n\r\n"},
      {"an interim reply before a chunked one",
       "HTTP/1.1 199 Whatever\r\n\r\n" + chunked_head + "2\r\nhi\r\n0\r\n\r\n", "hi"},
  };
  for (const Case& c : cases) {
    const auto body = parse_http_response(c.raw);
    ASSERT_TRUE(body.has_value()) << c.name << ": " << to_string(body.error());
    EXPECT_EQ(*body, c.body) << c.name;
  }
}

// Chunks are decoded before the status is checked, so a broken chunked error reply reports the
// chunk fault. A status that overflows 16 bits or carries a sign reads as 0. Since 101 is final,
// the reply after it is quoted as body, with CR and LF escaped. The 4 KiB cut: a 1048576-byte body
// leaves 1044480, and a 0x1000-byte chunk plus a 2-byte one leave 2.
TEST(ParseHttpResponse, ReportsEachFailure) {
  struct Case {
    std::string name;
    std::string raw;
    std::string error;
  };
  const std::string prefix = "model provider failed: ";
  // Chunk traces: after "5\r\nhello\r\n" no byte is left, fewer than the two a size line needs, so
  // the reply is invalid; "a" asks for ten bytes where seven remain, closing bytes included.
  // Sixteen f digits fit in 64 bits and fail only on length, while seventeen digits overflow and
  // fail as a size.
  const std::vector<Case> cases = {
      {"no bytes", "", "HTTP response missing header separator"},
      {"shorter than the separator", "\r\n\r", "HTTP response missing header separator"},
      {"head never ends", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", "HTTP response missing header separator"},
      {"bare line feeds do not end the head", "HTTP/1.1 200 OK\n\n{}", "HTTP response missing header separator"},
      {"no final chunk", chunked_head + "5\r\nhello\r\n", "invalid chunked response"},
      {"size line without its line end", chunked_head + "5", "invalid chunked response"},
      {"size line cut short", chunked_head + "5\r\nhello\r\n0", "invalid chunked response"},
      {"no chunk at all", chunked_head, "invalid chunked response"},
      {"size is not hexadecimal", chunked_head + "xyz\r\nhello\r\n0\r\n\r\n", "invalid chunk size"},
      {"empty size", chunked_head + "\r\n\r\n", "invalid chunk size"},
      {"extension only", chunked_head + ";ext\r\n\r\n", "invalid chunk size"},
      {"negative size", chunked_head + "-1\r\nx\r\n", "invalid chunk size"},
      {"size beyond 64 bits", chunked_head + "10000000000000000\r\nx\r\n", "invalid chunk size"},
      {"chunk longer than what arrived", chunked_head + "a\r\nhello\r\n", "chunked response ended early"},
      {"chunk without its closing bytes", chunked_head + "5\r\nhello", "chunked response ended early"},
      {"largest size", chunked_head + "ffffffffffffffff\r\nx\r\n", "chunked response ended early"},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!", "HTTP model provider returned status 404: not here!"},
      {"status of a chunked reply shows the decoded body",
       "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbad \r\n4\r\nnews\r\n0\r\n\r\n",
       "HTTP model provider returned status 500: bad news"},
      {"chunk errors come before the status", "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "invalid chunk size"},
      {"redirects are not followed", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", "HTTP model provider returned status 302: "},
      {"invalid UTF-8 shown replaced", "HTTP/1.1 400 Bad\r\n\r\nbad \xff", "HTTP model provider returned status 400: bad \uFFFD"},
      {"no status number", "garbage\r\n\r\n{}", "HTTP model provider returned status 0: {}"},
      {"status too large", "HTTP/1.1 65736 Big\r\n\r\n{}", "HTTP model provider returned status 0: {}"},
      {"status with a sign", "HTTP/1.1 -200 OK\r\n\r\n{}", "HTTP model provider returned status 0: {}"},
      {"status just above the range", "HTTP/1.1 300 Multiple\r\n\r\n", "HTTP model provider returned status 300: "},
      {"101 is a final reply", "HTTP/1.1 101 Switching Protocols\r\n\r\nHTTP/1.1 200 OK\r\n\r\n{}",
       R"(HTTP model provider returned status 101: HTTP/1.1 200 OK\r\n\r\n{})"},
      {"an interim reply and no final one", "HTTP/1.1 100 Continue\r\n\r\n",
       "HTTP response missing header separator"},
      {"an interim reply before an error", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Busy\r\n\r\nlater",
       "HTTP model provider returned status 503: later"},
      // A huge error body shows its first 4 KiB and how much was left out, plain or chunked.
      {"a large error body", "HTTP/1.1 500 Oops\r\n\r\n" + std::string(1 << 20, 'x'),
       "HTTP model provider returned status 500: " + std::string(4096, 'x') + "... (1044480 more bytes)"},
      {"a large chunked error body",
       "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" + std::string(4096, 'x') +
           "\r\n2\r\nyz\r\n0\r\n\r\n",
       "HTTP model provider returned status 500: " + std::string(4096, 'x') + "... (2 more bytes)"},
      {"controls of the body escaped, the tab kept",
       "HTTP/1.1 500 Oops\r\n\r\n\x1B]0;owned\x07\x1B[2Jgone\nerror: forged\xC2\x85\tend",
       R"(HTTP model provider returned status 500: \u{1b}]0;owned\u{7}\u{1b}[2Jgone\nerror: forged\u{85})" "\tend"},
  };
  for (const Case& c : cases) {
    const auto body = parse_http_response(c.raw);
    ASSERT_FALSE(body.has_value()) << c.name;
    EXPECT_EQ(to_string(body.error()), prefix + c.error) << c.name;
  }
}

// Feeds `bytes` in pieces of `piece` bytes; the first failure, if any.
std::optional<std::string> feed(FinalReplyReceiver& receiver, std::string_view bytes, std::size_t piece) {
  // substr clamps, so the last piece may be shorter than `piece`; feeding stops at the first
  // failing append.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (auto kept = receiver.append(bytes.substr(at, piece)); !kept) return to_string(kept.error());
  }
  return std::nullopt;
}

// Pieces of 1, 2, 3 and 7 bytes cut the "\r\n\r\n" that ends a head at every offset, so a
// separator split across appends must still be found. The final reply's body holds a "\r\n\r\n" of
// its own; once the final head is found, append looks for no more separators, so neither that nor
// a body that reads like an interim reply is dropped.
TEST(FinalReplyReceiver, KeepsOnlyTheFinalReplyHoweverTheBytesArrive) {
  const std::string final_reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":\"\r\n\r\n\"}";
  struct Case {
    std::string name;
    std::string interim;  // dropped
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"no interim reply", "", final_reply},
      {"one 100 Continue", "HTTP/1.1 100 Continue\r\n\r\n", final_reply},
      {"interim replies with headers of their own",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 199 x\r\n\r\n",
       final_reply},
      // The final reply's body is its own, whatever it looks like.
      {"a body that reads like an interim reply", "HTTP/1.1 100 Continue\r\n\r\n",
       final_reply + "HTTP/1.1 100 x\r\n\r\n"},
      {"101 is final", "", "HTTP/1.1 101 Switching Protocols\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"},
      {"a final head without its end", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
  };
  for (const Case& c : cases) {
    const std::string bytes = c.interim + c.kept;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, bytes.size()}) {
      SCOPED_TRACE(c.name + " / " + std::to_string(piece));
      FinalReplyReceiver receiver;
      ASSERT_EQ(feed(receiver, bytes, piece), std::nullopt);
      EXPECT_EQ(receiver.received(), c.kept);
      // Where the kept bytes are no complete success, as with the 101 reply or the head without
      // its end, both sides fail alike, so this compares errors as well as bodies.
      EXPECT_EQ(parse_http_response(receiver.received()), parse_http_response(bytes));
    }
  }
}

TEST(FinalReplyReceiver, HoldsNoMoreThanOneHeadWhileInterimRepliesStreamWithoutEnd) {
  // 16 MiB of interim replies in pieces of an odd size, so that heads straddle the pieces.
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::size_t piece = 65521;
  // The cycle is long enough that a piece starting at any offset below interim.size() fits in it,
  // and starting at streamed modulo that size keeps the stream continuous across appends.
  std::string cycle;
  while (cycle.size() < piece + interim.size()) cycle += interim;
  FinalReplyReceiver receiver;
  std::size_t most_held = 0;
  for (std::size_t streamed = 0; streamed < (std::size_t{16} << 20); streamed += piece) {
    ASSERT_TRUE(receiver.append(std::string_view(cycle).substr(streamed % interim.size(), piece)).has_value());
    most_held = std::max(most_held, receiver.received().capacity());
  }
  // Complete interim heads are erased on each append, so what is held is a partial head plus at
  // most one piece. Capacity is checked because erasing never gives memory back, so it shows the
  // largest the buffer grew.
  EXPECT_LT(most_held, 4 * piece);
  // What remains is the start of a head cut off by the last piece, shorter than one interim reply.
  EXPECT_LT(receiver.received().size(), interim.size());
}

// Every case passes the limit before its head ends, except the last, whose end arrives after
// max_head_bytes of reason text and fails on its measured length. Each failure comes within one
// 4096-byte piece of the limit, which the size check below bounds.
TEST(FinalReplyReceiver, RefusesAHeadThatGrowsWithoutEnd) {
  const std::string too_long = "model provider failed: HTTP response head exceeds 1048576 bytes";
  const std::size_t max = FinalReplyReceiver::max_head_bytes;
  const std::string line = "X-Filler: 0123456789abcdef\r\n";
  std::string endless_lines;
  while (endless_lines.size() < 3 * max) endless_lines += line;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"an interim head", "HTTP/1.1 100 Continue\r\n" + endless_lines},
      {"a final head", "HTTP/1.1 200 OK\r\n" + endless_lines},
      {"one line without end", "HTTP/1.1 100 Continue\r\n" + std::string(3 * max, 'x')},
      {"a complete head that is too long", "HTTP/1.1 100 " + std::string(max, 'x') + "\r\n\r\n"},
  };
  for (const auto& [name, bytes] : cases) {
    FinalReplyReceiver receiver;
    EXPECT_EQ(feed(receiver, bytes, 4096), too_long) << name;
    EXPECT_LE(receiver.received().size(), max + 4096) << name;
  }
  // A long head that ends in time, and a long body after it, are kept.
  const std::string long_head =
      "HTTP/1.1 200 OK\r\n" + endless_lines.substr(0, (max - 100) / line.size() * line.size()) + "\r\n";
  // long_head holds whole filler lines up to max - 100 bytes, just under the limit. The body after
  // it is three times the limit and must not count toward the head.
  const std::string reply = long_head + std::string(3 * max, 'b');
  FinalReplyReceiver receiver;
  EXPECT_EQ(feed(receiver, reply, 4096), std::nullopt);
  EXPECT_TRUE(receiver.received() == reply);  // no diff of megabytes when it fails
}

// These cases fix the reader's rules: white space around the value, a bare string as the whole
// document, the last of duplicate keys winning, and a second value refused as trailing characters.
// Depth 127 is accepted, while 128 fails at the column of the 128th bracket; an empty body reports
// column 0.
TEST(ParseJsonReply, ReadsOneValueNestedUpTo127Deep) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::vector<std::pair<std::string, nlohmann::json>> values = {
      {" \r\n{\"a\":[1,2.5,null]}\n\t", nlohmann::json::parse(R"({"a":[1,2.5,null]})")},
      {"\"text\"", "text"},
      {R"({"k":1,"k":2})", nlohmann::json::parse(R"({"k":2})")},
  };
  for (const auto& [body, value] : values) {
    const auto reply = parse_json_reply(body);
    ASSERT_TRUE(reply.has_value()) << body << ": " << to_string(reply.error());
    EXPECT_EQ(*reply, value) << body;
  }
  EXPECT_TRUE(parse_json_reply(nested(127)).has_value());

  const std::string prefix = "model provider failed: model response is not JSON: ";
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"<html>busy</html>", "expected value at line 1 column 1"},
      {"{\"a\":1}\n{\"b\":2}", "trailing characters at line 2 column 1"},
      {"{\"a\":\n  tru}", "expected ident at line 2 column 6"},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& [body, error] : failures) {
    const auto reply = parse_json_reply(body);
    ASSERT_FALSE(reply.has_value()) << body;
    EXPECT_EQ(to_string(reply.error()), prefix + error);
  }
}

}  // namespace
}  // namespace models
