// Where a model request goes and the head it is sent with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "models/http_chat_format.hpp"
#include "models/model_provider_error.hpp"
#include "plugins/model_endpoint.hpp"

namespace models {

// The parts of an "http://host[:port][/path][?query][#fragment]" URL that the transport needs.
struct HttpTarget {
  std::string host;  // as the URL writes it: an IPv6 literal keeps its brackets, as Host wants it
  std::uint16_t port = 80;
  std::string path;  // "/" and everything after the authority up to a fragment, query included

  // The host to look up or connect to: an IPv6 literal without its brackets.
  std::string address() const;

  bool operator==(const HttpTarget&) const = default;
};

// Only plain "http://" URLs are served; there is no TLS. A fragment is the client's own and is
// not sent.
std::expected<HttpTarget, ModelProviderError> parse_http_target(std::string_view url);

// Whether `text` can stand in a request head as it is: valid UTF-8 without a control character
// (C0, DEL or C1). CR and LF would end a line where the text chooses, which forges header lines
// or ends the head early, and NUL and the others are no header text; some servers read C1's NEL
// (U+0085) as a line break too, and a parser that reads the head as Latin-1 finds it in the raw
// byte 0x85 that invalid UTF-8 may hold.
bool is_request_head_text(std::string_view text);

// Whether a URL names a user ("user@" or "user:password@") before its host. Nothing here sends
// one, and a password in it would show wherever the URL is shown.
bool holds_user_part(std::string_view url);

// The request line and header lines of a POST, ended by the empty line, each header once. Host
// names the port unless it is 80, the port the URL implies without one. The API token, when
// there is one, goes in the authentication header of `kind`; request headers that would repeat
// or contradict the fixed lines or carry credentials of their own are dropped.
std::string render_request_head(const HttpTarget& target, std::size_t content_length, ModelProviderKind kind,
                                std::optional<std::string_view> token, const HttpHeaders& headers);

}  // namespace models
