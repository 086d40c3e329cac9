#include "models/http_request_head.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "models/http_number.hpp"
#include "support/text/case.hpp"
#include "support/text/terminal_text.hpp"
#include "support/text/utf8.hpp"

namespace models {
namespace {

constexpr std::string_view scheme = "http://";
constexpr std::array<std::string_view, 7> dropped_header_names = {
    "host", "content-type", "accept", "content-length", "connection", "authorization", "x-api-key"};

ModelProviderError invalid(std::string message) { return InvalidRequest{std::move(message)}; }

bool is_dropped(std::string_view name) {
  const std::string lower = support::text::to_ascii_lower(name);
  for (std::string_view dropped : dropped_header_names) {
    if (lower == dropped) return true;
  }
  return false;
}

// What follows "scheme://" up to the path, the query or the fragment.
std::string_view authority_of(std::string_view after_scheme) {
  return after_scheme.substr(0, after_scheme.find_first_of("/?#"));
}

void append_line(std::string& head, std::string_view name, std::string_view value) {
  fmt::format_to(std::back_inserter(head), "{}: {}\r\n", name, value);
}

// An "@", written as it is or escaped, may end a user part somewhere in the URL.
bool holds_at_sign(std::string_view url) { return url.contains('@') || url.contains("%40"); }

// A zone id names an interface: letters, digits and "-._~", as a URL may write it unescaped.
bool is_zone_id(std::string_view zone) {
  return !zone.empty() && std::ranges::all_of(zone, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("-._~").contains(c);
  });
}

struct Ipv6Literal {
  std::string address;
  std::string zone;
};

// An IPv6 address as inet_pton reads it, then an optional zone id after "%25", as a URL escapes
// the "%", or after a bare "%", as people write it.
std::optional<Ipv6Literal> read_ipv6_literal(std::string_view text) {
  const std::size_t percent = text.find('%');
  Ipv6Literal literal{std::string(text.substr(0, percent)), ""};
  if (percent != std::string_view::npos) {
    std::string_view zone = text.substr(percent + 1);
    if (zone.starts_with("25")) zone.remove_prefix(2);
    if (!is_zone_id(zone)) return std::nullopt;
    literal.zone = zone;
  }
  in6_addr parsed{};
  if (inet_pton(AF_INET6, literal.address.c_str(), &parsed) != 1) return std::nullopt;
  return literal;
}

// What of an authority cannot be read, and its text as the URL writes it.
struct AuthorityFault {
  enum { EmptyHost, InvalidHost, InvalidPort } part;
  std::string_view text;
};

// The host, zone and port of an authority without a user part. An IPv6 literal holds colons of
// its own: in brackets, the port can only follow the closing one; without them, the last colon.
std::expected<HttpTarget, AuthorityFault> read_authority(std::string_view authority) {
  const bool bracketed = authority.starts_with('[');
  const std::size_t host_end = bracketed ? authority.find(']') : authority.rfind(':');
  if (bracketed && host_end == std::string_view::npos) {
    return std::unexpected(AuthorityFault{AuthorityFault::InvalidHost, authority});
  }
  const std::string_view host = authority.substr(0, bracketed ? host_end + 1 : host_end);
  const std::string_view after_host = authority.substr(host.size());
  HttpTarget read;
  if (!after_host.empty()) {
    const std::string_view port_text = after_host.substr(after_host.starts_with(':') ? 1 : 0);
    const std::optional<std::uint16_t> port =
        after_host.starts_with(':') ? parse_unsigned<std::uint16_t>(port_text, 10) : std::nullopt;
    if (!port) return std::unexpected(AuthorityFault{AuthorityFault::InvalidPort, port_text});
    read.port = *port;
  }

  const std::string_view bare = bracketed ? host.substr(1, host.size() - 2) : host;
  if (bare.empty()) return std::unexpected(AuthorityFault{AuthorityFault::EmptyHost, host});
  // A bracket stands only around an IPv6 literal, and a name holds no colon: only an IPv6 literal
  // may go without its brackets.
  if (bare.find_first_of("[]") != std::string_view::npos) {
    return std::unexpected(AuthorityFault{AuthorityFault::InvalidHost, host});
  }
  if (bracketed || bare.contains(':')) {
    std::optional<Ipv6Literal> literal = read_ipv6_literal(bare);
    if (!literal) return std::unexpected(AuthorityFault{AuthorityFault::InvalidHost, host});
    read.host = fmt::format("[{}]", literal->address);
    read.zone = std::move(literal->zone);
  } else {
    read.host = bare;
  }
  return read;
}

ModelProviderError authority_refusal(const AuthorityFault& fault, std::string_view url) {
  if (fault.part == AuthorityFault::EmptyHost) return invalid("model URL host is empty");
  const std::string_view what = fault.part == AuthorityFault::InvalidHost ? "host" : "port";
  if (holds_at_sign(url)) {
    return invalid(
        fmt::format("model URL {} is invalid (not shown: the URL may hold a user name or password)", what));
  }
  return invalid(fmt::format("model URL {} is invalid: {}", what, support::text::escape_for_terminal(fault.text)));
}

}  // namespace

std::optional<HeadTextFault> request_head_text_fault(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const support::text::Utf8Step step = support::text::decode_utf8_step(text, at);
    if (!step.valid) return HeadTextFault::NotUtf8;
    if (step.code_point < 0x20 || (step.code_point >= 0x7F && step.code_point <= 0x9F)) {
      return HeadTextFault::ControlCharacter;
    }
    at += step.length;
  }
  return std::nullopt;
}

UserPart user_part_in(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return UserPart::None;
  const std::string_view authority = authority_of(url.substr(scheme_end + 3));
  if (authority.contains('@')) return UserPart::Named;
  if (holds_at_sign(url) && !read_authority(authority)) return UserPart::Possible;
  return UserPart::None;
}

std::string HttpTarget::address() const {
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  const std::string bare = bracketed ? host.substr(1, host.size() - 2) : host;
  return zone.empty() ? bare : fmt::format("{}%{}", bare, zone);
}

std::expected<HttpTarget, ModelProviderError> parse_http_target(std::string_view url) {
  if (!url.starts_with(scheme)) {
    return std::unexpected(invalid("CLI HTTP model transport currently supports only http:// URLs"));
  }
  std::string_view rest = url.substr(scheme.size());
  rest = rest.substr(0, rest.find('#'));
  const std::string_view authority = authority_of(rest);
  if (authority.contains('@')) return std::unexpected(invalid("model URL must not hold a user name or password"));
  std::expected<HttpTarget, AuthorityFault> target = read_authority(authority);
  if (!target) return std::unexpected(authority_refusal(target.error(), url));
  target->may_hold_user_part = holds_at_sign(url);
  target->path = rest.substr(authority.size());
  if (!target->path.starts_with('/')) target->path.insert(0, "/");
  return std::move(*target);
}

std::string render_request_head(const HttpTarget& target, std::size_t content_length, ModelProviderKind kind,
                                std::optional<std::string_view> token, const HttpHeaders& headers) {
  std::string head = fmt::format("POST {} HTTP/1.1\r\n", target.path);
  append_line(head, "Host", target.port == 80 ? target.host : fmt::format("{}:{}", target.host, target.port));
  append_line(head, "Content-Type", "application/json");
  append_line(head, "Accept", "application/json");
  append_line(head, "Content-Length", fmt::format("{}", content_length));
  append_line(head, "Connection", "close");
  if (token) {
    for (const auto& [name, value] : auth_headers(kind, *token)) append_line(head, name, value);
  }
  for (const auto& [name, value] : headers) {
    if (!is_dropped(name)) append_line(head, name, value);
  }
  head += "\r\n";
  return head;
}

}  // namespace models
