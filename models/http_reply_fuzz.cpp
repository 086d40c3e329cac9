// The HTTP reply reader: head, status, chunked or plain body, then the body as JSON. Whatever
// the reply, reading ends in a body or an error; received in pieces of any size, with the
// interim replies dropped as they arrive, it reads the same; a body that reads comes back
// unchanged when it is sent again plainly or cut into chunks, and a JSON body writes back as
// text that reads as the same value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "models/http_json.hpp"
#include "models/http_response.hpp"
#include "support/testing/fuzz_expect.hpp"

namespace {

using support::testing::fuzz_expect;

// The body as chunks whose sizes come from the body's own bytes, each size line with an
// extension now and then, and a trailer after the last chunk.
std::string chunked_reply(std::string_view body) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t size = std::min<std::size_t>(body.size() - at, 1 + static_cast<unsigned char>(body[at]) % 97);
    reply += size % 3 == 0 ? fmt::format("{:X};ext=1\r\n", size) : fmt::format("{:x}\r\n", size);
    reply.append(body.substr(at, size)).append("\r\n");
    at += size;
  }
  return reply + "0\r\nTrailer: x\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto body = models::parse_http_response(raw);

  // Pieces whose sizes come from the reply's own bytes. No head here is near the size limit.
  models::FinalReplyReceiver receiver;
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t size = 1 + static_cast<unsigned char>(raw[at]) % 13;
    fuzz_expect(receiver.append(raw.substr(at, size)).has_value(), "a short head is never too long");
    at += size;
  }
  fuzz_expect(models::parse_http_response(receiver.received()) == body, "a reply received in pieces reads the same");
  if (!body) return 0;

  const auto plain = models::parse_http_response("HTTP/1.1 201 Created\r\nServer: fuzz\r\n\r\n" + *body);
  fuzz_expect(plain && *plain == *body, "a body sent plainly reads back unchanged");
  const auto chunked = models::parse_http_response(chunked_reply(*body));
  fuzz_expect(chunked && *chunked == *body, "a body sent in chunks reads back unchanged");

  const auto reply = models::parse_json_reply(*body);
  if (!reply) return 0;
  const auto again = models::parse_json_reply(models::compact_json(*reply));
  fuzz_expect(again && *again == *reply, "a JSON reply reads back from its compact text");
  return 0;
}
