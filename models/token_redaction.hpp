// A server is not trusted to keep an API token to itself: whatever text of its own we show
// (an error body, a reply, a debug line) has the token hidden first.
#pragma once

#include <string>
#include <string_view>

namespace models {

// `server_text` with every occurrence of a non-empty `token` replaced by "[redacted]". Only the
// server's text goes through here, never the program's own wording around it, which a short
// token could otherwise match.
std::string redact_token(std::string server_text, std::string_view token);

// `server_text` as an error message shows it: the token hidden as above and escaped for the
// terminal (support::text::escape_for_terminal), so that the text can neither act on the user's
// terminal nor forge a line of its own. A model's answer is never passed through here.
std::string server_text_for_error(std::string server_text, std::string_view token);

}  // namespace models
