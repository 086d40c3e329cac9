// A server is not trusted to keep an API token to itself, and a model's answer may repeat what
// the server was sent: nothing the program prints shows a configured key, and no server's text
// shows its endpoint's token.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace models {

// `text` with every occurrence of each non-empty token replaced by "[redacted]". Where tokens
// overlap, the one that starts first is hidden, and of those that start at the same place the
// longest, so that a token inside another never leaves the rest of the longer one in the clear.
std::string redact_tokens(std::string_view text, std::vector<std::string_view> tokens);

// The configured API tokens that nothing printed may show, the model's answer included. Only a
// token of at least `min_characters` counts: every real provider key is longer, while the
// placeholders that local servers accept (EMPTY, none, ollama, sk-no-key-required) are words an
// ordinary answer may hold, and that answer must then stay as the model gave it.
class SecretTokens {
 public:
  static constexpr std::size_t min_characters = 20;

  SecretTokens() = default;
  explicit SecretTokens(const std::vector<std::string>& configured);

  // `text` with every secret token hidden.
  std::string hide(std::string_view text) const;

  // `server_text` with every secret token hidden, and the endpoint's own token whatever its
  // length: a server's own text (an error body, a reply in a debug line) is no answer that must
  // stay exact.
  std::string hide(std::string_view server_text, std::string_view endpoint_token) const;

 private:
  std::vector<std::string> tokens_;
};

// `server_text` as an error message shows it: the endpoint's token hidden as above and escaped
// for the terminal (support::text::escape_for_terminal), so that the text can neither act on the
// user's terminal nor forge a line of its own. Only the server's text goes through here, never
// the program's own wording around it, which a short token could otherwise match; the command
// line hides the longer tokens of every endpoint in the whole message.
std::string server_text_for_error(std::string_view server_text, std::string_view token);

}  // namespace models
