#include "models/token_redaction.hpp"

#include "support/text/terminal_text.hpp"

namespace models {

std::string redact_token(std::string server_text, std::string_view token) {
  static constexpr std::string_view hidden = "[redacted]";
  if (token.empty()) return server_text;
  for (std::size_t at = server_text.find(token); at != std::string::npos;
       at = server_text.find(token, at + hidden.size())) {
    server_text.replace(at, token.size(), hidden);
  }
  return server_text;
}

std::string server_text_for_error(std::string server_text, std::string_view token) {
  return support::text::escape_for_terminal(redact_token(std::move(server_text), token));
}

}  // namespace models
