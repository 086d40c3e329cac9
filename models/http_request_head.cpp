#include "models/http_request_head.hpp"

#include <array>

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

}  // namespace

bool is_request_head_text(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const support::text::Utf8Step step = support::text::decode_utf8_step(text, at);
    if (!step.valid || step.code_point < 0x20 || (step.code_point >= 0x7F && step.code_point <= 0x9F)) return false;
    at += step.length;
  }
  return true;
}

bool holds_user_part(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  return scheme_end != std::string_view::npos && authority_of(url.substr(scheme_end + 3)).contains('@');
}

std::string HttpTarget::address() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::expected<HttpTarget, ModelProviderError> parse_http_target(std::string_view url) {
  if (!url.starts_with(scheme)) {
    return std::unexpected(invalid("CLI HTTP model transport currently supports only http:// URLs"));
  }
  std::string_view rest = url.substr(scheme.size());
  rest = rest.substr(0, rest.find('#'));
  const std::string_view authority = authority_of(rest);
  HttpTarget target;
  target.path = rest.substr(authority.size());
  if (!target.path.starts_with('/')) target.path.insert(0, "/");
  if (authority.empty()) return std::unexpected(invalid("model URL host is empty"));
  if (authority.contains('@')) return std::unexpected(invalid("model URL must not hold a user name or password"));

  // An IPv6 literal holds colons of its own: the port can only follow its closing bracket.
  const std::size_t bracket = authority.starts_with('[') ? authority.find(']') : std::string_view::npos;
  const std::size_t colon = bracket != std::string_view::npos ? bracket + 1 : authority.rfind(':');
  std::string_view host = authority.substr(0, colon);
  if (colon < authority.size()) {
    const std::string_view after_host = authority.substr(colon);
    const std::string_view port_text = after_host.substr(after_host.starts_with(':') ? 1 : 0);
    const std::optional<std::uint16_t> port =
        after_host.starts_with(':') ? parse_unsigned<std::uint16_t>(port_text, 10) : std::nullopt;
    if (!port) {
      return std::unexpected(
          invalid(fmt::format("model URL port is invalid: {}", support::text::escape_for_terminal(port_text))));
    }
    target.port = *port;
  }
  target.host = std::string(host);
  if (target.address().empty()) return std::unexpected(invalid("model URL host is empty"));
  return target;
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
