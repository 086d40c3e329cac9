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
  std::string host;  // as Host names it: an IPv6 literal in brackets, without its zone id
  std::uint16_t port = 80;
  std::string path;  // "/" and everything after the authority up to a fragment, query included
  std::string zone{};  // an IPv6 literal's zone id ("eth0"), which means something on this machine only
  // The URL holds an "@" (or "%40") after its authority. A password holding "/" can leave a URL
  // that parses, "http://alice:1234/5678@host/v1" reading as host "alice" and port 1234: so the
  // host, the port and the URL are not shown, since they may be pieces of a user part.
  bool may_hold_user_part = false;

  // The host to look up or connect to: an IPv6 literal without its brackets, its zone id after "%".
  std::string address() const;

  bool operator==(const HttpTarget&) const = default;
};

// Only plain "http://" URLs are served; there is no TLS. A fragment is the client's own and is
// not sent. Brackets hold an IPv6 literal and nothing else: a name in brackets, or a bracket that
// does not close, is refused before anything is looked up. A zone id follows the address after
// "%", or "%25" as a URL escapes the "%". A message about a host or port that cannot be read
// quotes it, unless the URL holds an "@": a password holding "/", "?" or "#" ends the authority
// early, and what stands before it would be quoted as the host or port.
std::expected<HttpTarget, ModelProviderError> parse_http_target(std::string_view url);

// Why a text cannot stand in a request head as it is. CR and LF would end a line where the text
// chooses, which forges header lines or ends the head early, and NUL and the other controls (C0,
// DEL or C1) are no header text; some servers read C1's NEL (U+0085) as a line break too. Bytes
// that are not UTF-8 are no text either, and a parser that reads the head as Latin-1 finds NEL
// in a raw 0x85.
enum class HeadTextFault { NotUtf8, ControlCharacter };
std::optional<HeadTextFault> request_head_text_fault(std::string_view text);

// Whether a URL ("scheme://...") may carry a user name or password, which nothing here sends
// and which would show wherever the URL is shown. `Named`: its authority holds "user@" or
// "user:password@". `Possible`: its host or port cannot be read and the URL holds an "@" (or
// "%40") elsewhere, as it does when a password holding "/", "?" or "#" ends the authority early.
// An "@" after a host and port that can be read belongs to the path, the query or the fragment.
enum class UserPart { None, Named, Possible };
UserPart user_part_in(std::string_view url);

// The request line and header lines of a POST, ended by the empty line, each header once. Host
// names the port unless it is 80, the port the URL implies without one. The API token, when
// there is one, goes in the authentication header of `kind`; request headers that would repeat
// or contradict the fixed lines or carry credentials of their own are dropped.
std::string render_request_head(const HttpTarget& target, std::size_t content_length, ModelProviderKind kind,
                                std::optional<std::string_view> token, const HttpHeaders& headers);

}  // namespace models
