#include "models/http_request_head.hpp"

#include <array>

#include <fmt/format.h>

#include "models/http_number.hpp"
#include "support/text/case.hpp"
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

void append_line(std::string& head, std::string_view name, std::string_view value) {
  fmt::format_to(std::back_inserter(head), "{}: {}\r\n", name, value);
}

}  // namespace

bool holds_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // An invalid sequence holds no ASCII byte: one would end it.
    const support::text::Utf8Step step = support::text::decode_utf8_step(text, at);
    if (step.valid && (step.code_point < 0x20 || (step.code_point >= 0x7F && step.code_point <= 0x9F))) return true;
    at += step.length;
  }
  return false;
}

std::expected<HttpTarget, ModelProviderError> parse_http_target(std::string_view url) {
  if (!url.starts_with(scheme)) {
    return std::unexpected(invalid("CLI HTTP model transport currently supports only http:// URLs"));
  }
  const std::string_view rest = url.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  HttpTarget target;
  target.path = "/";
  if (slash != std::string_view::npos) target.path.append(rest.substr(slash + 1));
  if (authority.empty()) return std::unexpected(invalid("model URL host is empty"));

  std::string_view host = authority;
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port_text = authority.substr(colon + 1);
    const std::optional<std::uint16_t> port = parse_unsigned<std::uint16_t>(port_text, 10);
    if (!port) return std::unexpected(invalid(fmt::format("model URL port is invalid: {}", port_text)));
    target.port = *port;
    host = authority.substr(0, colon);
  }
  if (host.empty()) return std::unexpected(invalid("model URL host is empty"));
  target.host = std::string(host);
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
