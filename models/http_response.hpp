// Takes an HTTP/1.1 reply apart: head, status and body, decoding a chunked body.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "models/model_provider_error.hpp"
#include "models/token_redaction.hpp"

namespace models {

// The decoded body of the final reply, when its status is from 200 to 299. Interim replies (1xx
// but 101, which switches protocols) that come before it are skipped, as an HTTP/1.1 client
// must. Content-Length is not consulted: the reply is read until the server closes, so the body
// is all that follows the head. The error of any other status quotes the body as
// `hidden.server_text_for_error` shows it.
std::expected<std::string, ModelProviderError> parse_http_response(std::string_view raw,
                                                                   const SecretTokens& hidden = {});

// A reply as it arrives, of which only the final reply is kept: each interim reply is dropped
// as soon as its head is complete, so a server that sends them without end costs no memory. No
// head may grow past `max_head_bytes` either; the final reply's body is kept whole, however long.
class FinalReplyReceiver {
 public:
  static constexpr std::size_t max_head_bytes = std::size_t{1} << 20;

  // Takes the bytes that arrived next; fails once a head is longer than `max_head_bytes`.
  std::expected<void, ModelProviderError> append(std::string_view bytes);

  // The final reply as far as it arrived, for `parse_http_response`; before the final reply's
  // head is complete, the head that may still turn out to be interim.
  const std::string& received() const& { return received_; }
  std::string received() && { return std::move(received_); }

 private:
  std::string received_;
  std::size_t search_from_ = 0;  // where the end of the current head may start
  bool final_head_ = false;
};

// The decoded body as one JSON value (white space around it allowed, at most 127 containers
// open at once); a failure names the line and column where reading stopped.
std::expected<nlohmann::json, ModelProviderError> parse_json_reply(std::string_view body);

}  // namespace models
