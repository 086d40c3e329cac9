#include "models/token_redaction.hpp"

#include <algorithm>
#include <functional>

#include "support/text/terminal_text.hpp"

namespace models {
namespace {

constexpr std::string_view hidden = "[redacted]";

// Code points of valid UTF-8: every byte but the continuation bytes starts one.
std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string redact_tokens(std::string_view text, std::vector<std::string_view> tokens) {
  std::erase(tokens, std::string_view{});
  // Longest first, so that of the tokens that start at one place the longest is the one found.
  std::ranges::stable_sort(tokens, std::greater{}, &std::string_view::size);
  std::vector<std::size_t> next;  // where each token occurs next
  for (std::string_view token : tokens) next.push_back(text.find(token));
  std::string out;
  std::size_t done = 0;
  for (;;) {
    std::size_t at = std::string_view::npos;
    std::size_t length = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (next[i] != std::string_view::npos && next[i] < done) next[i] = text.find(tokens[i], done);
      if (next[i] < at) {
        at = next[i];
        length = tokens[i].size();
      }
    }
    if (at == std::string_view::npos) break;
    out.append(text.substr(done, at - done)).append(hidden);
    done = at + length;
  }
  return out.append(text.substr(done));
}

SecretTokens::SecretTokens(const std::vector<std::string>& configured) {
  for (const std::string& token : configured) {
    if (character_count(token) >= min_characters) tokens_.push_back(token);
  }
}

std::string SecretTokens::hide(std::string_view text) const { return hide(text, {}); }

std::string SecretTokens::hide(std::string_view server_text, std::string_view endpoint_token) const {
  std::vector<std::string_view> tokens(tokens_.begin(), tokens_.end());
  tokens.push_back(endpoint_token);
  return redact_tokens(server_text, std::move(tokens));
}

std::string server_text_for_error(std::string_view server_text, std::string_view token) {
  return support::text::escape_for_terminal(redact_tokens(server_text, {token}));
}

}  // namespace models
