#include "models/token_redaction.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "support/text/terminal_text.hpp"
#include "support/text/utf8.hpp"

namespace models {
namespace {

constexpr std::string_view hidden_marker = "[redacted]";
constexpr std::string_view header_white_space = " \t\r\n";
constexpr std::size_t none = std::string_view::npos;

// Code points of valid UTF-8: every byte but the continuation bytes starts one.
std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string_view trim_header_white_space(std::string_view token) {
  const std::size_t first = token.find_first_not_of(header_white_space);
  if (first == none) return {};
  return token.substr(first, token.find_last_not_of(header_white_space) + 1 - first);
}

// The occurrences of one token in a text, overlapping ones included, from left to right. A
// Knuth-Morris-Pratt scan reads no byte of the text twice, whatever the token and the text; while
// no match is under way, memchr skips to the next byte that could begin one.
class Occurrences {
 public:
  Occurrences(std::string_view text, std::string_view token) : text_(text), token_(token), border_(token.size()) {
    // border_[i]: the length of the longest proper prefix of token[0..i] that also ends it.
    for (std::size_t i = 1, length = 0; i < token_.size(); ++i) {
      while (length > 0 && token_[i] != token_[length]) length = border_[length - 1];
      if (token_[i] == token_[length]) ++length;
      border_[i] = length;
    }
    advance();
  }

  // Where the current occurrence starts and ends; `none` for both when there is no more.
  std::size_t start() const { return start_; }
  std::size_t end() const { return start_ == none ? none : start_ + token_.size(); }

  void advance() {
    start_ = none;
    while (position_ < text_.size()) {
      if (matched_ == 0) {
        const void* found = std::memchr(text_.data() + position_, token_[0], text_.size() - position_);
        if (found == nullptr) {
          position_ = text_.size();
          return;
        }
        position_ = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
      }
      const char c = text_[position_++];
      while (matched_ > 0 && c != token_[matched_]) matched_ = border_[matched_ - 1];
      if (c == token_[matched_]) ++matched_;
      if (matched_ == token_.size()) {
        matched_ = border_[matched_ - 1];
        start_ = position_ - token_.size();
        return;
      }
    }
  }

 private:
  std::string_view text_;
  std::string_view token_;
  std::vector<std::size_t> border_;
  std::size_t position_ = 0;  // the next byte of the text to read
  std::size_t matched_ = 0;   // bytes of the token that end at position_
  std::size_t start_ = none;
};

// Walks `text` in order as pieces that alternate between shown text (possibly empty) and hidden
// runs, each run the union of occurrences that overlap one another. `take(piece, hidden)` returns
// false to stop the walk; nothing after the stop is searched.
template <class Take>
void for_each_piece(std::string_view text, const std::vector<std::string_view>& tokens, Take take) {
  std::vector<Occurrences> found;
  for (std::string_view token : tokens) {
    if (!token.empty()) found.emplace_back(text, token);
  }
  std::size_t shown_from = 0;
  for (;;) {
    const auto first = std::ranges::min_element(found, {}, &Occurrences::start);
    if (first == found.end() || first->start() == none) break;
    const std::size_t run_start = first->start();
    std::size_t run_end = first->end();
    first->advance();
    // Every occurrence that starts inside the run extends it. The run starts at the least start
    // of them all, so none starts before it; `none` is never inside.
    for (bool grew = true; grew;) {
      grew = false;
      for (Occurrences& occurrence : found) {
        for (; occurrence.start() < run_end; occurrence.advance()) {
          run_end = std::max(run_end, occurrence.end());
          grew = true;
        }
      }
    }
    if (!take(text.substr(shown_from, run_start - shown_from), false)) return;
    if (!take(text.substr(run_start, run_end - run_start), true)) return;
    shown_from = run_end;
  }
  take(text.substr(shown_from), false);
}

}  // namespace

std::string redact_tokens(std::string_view text, const std::vector<std::string_view>& tokens) {
  std::string out;
  for_each_piece(text, tokens, [&out](std::string_view piece, bool hidden) {
    out.append(hidden ? hidden_marker : piece);
    return true;
  });
  return out;
}

SecretTokens::SecretTokens(const std::vector<std::string>& configured) {
  for (const std::string& token : configured) {
    if (character_count(trim_header_white_space(token)) >= min_characters) add(token);
  }
}

void SecretTokens::add(std::string_view token) {
  const std::string_view trimmed = trim_header_white_space(token);
  if (!trimmed.empty()) tokens_.emplace_back(trimmed);
}

std::vector<std::string_view> SecretTokens::views() const { return {tokens_.begin(), tokens_.end()}; }

SecretTokens SecretTokens::with_endpoint_token(std::string_view endpoint_token) const {
  SecretTokens wider = *this;
  wider.add(endpoint_token);
  return wider;
}

std::string SecretTokens::hide(std::string_view text) const { return redact_tokens(text, views()); }

std::string SecretTokens::server_text_for_error(std::string_view server_text) const {
  std::string shown;
  std::size_t shown_bytes = 0;  // of the server's text
  const auto fits = [&shown](std::string_view more) { return shown.size() + more.size() <= shown_server_text_bytes; };
  for_each_piece(server_text, views(), [&](std::string_view piece, bool hidden) {
    if (hidden) {
      if (!fits(hidden_marker)) return false;
      shown.append(hidden_marker);
      shown_bytes += piece.size();
      return true;
    }
    // Character by character, so that the cut never falls inside a character or its escape.
    for (std::size_t at = 0; at < piece.size();) {
      const std::size_t length = support::text::decode_utf8_step(piece, at).length;
      const std::string escaped = support::text::escape_for_terminal(piece.substr(at, length));
      if (!fits(escaped)) return false;
      shown.append(escaped);
      shown_bytes += length;
      at += length;
    }
    return true;
  });
  if (shown_bytes < server_text.size()) {
    const std::size_t left_out = server_text.size() - shown_bytes;
    fmt::format_to(std::back_inserter(shown), "... ({} more byte{})", left_out, left_out == 1 ? "" : "s");
  }
  return shown;
}

}  // namespace models
