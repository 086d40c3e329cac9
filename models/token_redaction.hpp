// A server is not trusted to keep an API token to itself, and a model's answer may repeat what
// the server was sent: nothing the program prints shows a configured key, and no server's text
// shows its endpoint's token.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace models {

// `text` with every occurrence of each non-empty token hidden, in every spelling a JSON writer
// may give it: each character as itself or as an escape ("\/", "\u002F" or "\u002f", a surrogate
// pair, the short escapes), in any mix. Occurrences that overlap, of one token or of several,
// make one run that shows as a single "[redacted]", so that no character of any of them is left
// in the clear; occurrences that merely touch show one marker each. Linear in the length of the
// text, whatever the tokens.
std::string redact_tokens(std::string_view text, const std::vector<std::string_view>& tokens);

// The configured API tokens that nothing printed may show, the model's answer included. Only a
// token of at least `min_characters` counts: every real provider key is longer, while the
// placeholders that local servers accept (EMPTY, none, ollama, sk-no-key-required) are words an
// ordinary answer may hold, and that answer must then stay as the model gave it.
//
// A token is looked for without the spaces, tabs, CRs and LFs around it, as a pasted key often
// has them: a server trims its header values, so that is the form it echoes, and every
// occurrence of the token as given holds it too. The length floor counts that form, so that a
// placeholder padded with spaces stays a placeholder.
class SecretTokens {
 public:
  static constexpr std::size_t min_characters = 20;
  // The most of a server's text that an error message shows, escapes included.
  static constexpr std::size_t shown_server_text_bytes = 4096;

  SecretTokens() = default;
  explicit SecretTokens(const std::vector<std::string>& configured);

  // These tokens and the endpoint's own whatever its length, for the text of that endpoint's
  // server: a server's own text (an error body, a reply in a debug line) is no answer that must
  // stay exact.
  SecretTokens with_endpoint_token(std::string_view endpoint_token) const;

  // `text` with every token hidden.
  std::string hide(std::string_view text) const;

  // `server_text` as an error message quotes it: every token hidden, escaped for the terminal
  // (support::text::escape_for_terminal) so that it can neither act on the user's terminal nor
  // forge a line of its own, and at most `shown_server_text_bytes` of it, cut between characters,
  // escapes and markers. When some is left out, "... (N more bytes)" follows ("byte" for one), N
  // counting the server's bytes that were not shown. The tokens are hidden before the cut, so a token that
  // straddles it shows no part of itself. Only the server's text goes through here, never the
  // program's own wording around it, which a short token could otherwise match.
  std::string server_text_for_error(std::string_view server_text) const;

 private:
  void add(std::string_view token);
  std::vector<std::string_view> views() const;

  std::vector<std::string> tokens_;  // trimmed, none empty
};

}  // namespace models
