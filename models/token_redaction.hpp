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

}  // namespace models
