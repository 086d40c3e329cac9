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

// The parts of an "http://host[:port][/path]" URL that the transport needs.
struct HttpTarget {
  std::string host;
  std::uint16_t port = 80;
  std::string path;  // "/" and everything after the authority, query included

  bool operator==(const HttpTarget&) const = default;
};

// Only plain "http://" URLs are served; there is no TLS.
std::expected<HttpTarget, ModelProviderError> parse_http_target(std::string_view url);

// Whether `text` holds a control character (C0, DEL or C1) and so cannot stand in a request
// head: CR and LF would end a line where the text chooses, which forges header lines or ends the
// head early, and NUL and the others are no header text; some servers read C1's NEL (U+0085) as
// a line break too. Bytes that are not UTF-8 are no characters at all, so none of them counts.
bool holds_control_character(std::string_view text);

// The request line and header lines of a POST, ended by the empty line, each header once. Host
// names the port unless it is 80, the port the URL implies without one. The API token, when
// there is one, goes in the authentication header of `kind`; request headers that would repeat
// or contradict the fixed lines or carry credentials of their own are dropped.
std::string render_request_head(const HttpTarget& target, std::size_t content_length, ModelProviderKind kind,
                                std::optional<std::string_view> token, const HttpHeaders& headers);

}  // namespace models
