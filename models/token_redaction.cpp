#include "models/token_redaction.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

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

// How a token may stand in a text. A JSON writer may give each character of a string as itself
// or as an escape, in any mix: PHP writes every "/" as "\/", Go writes "<", ">" and "&" as
// "\u003c" and the like, others escape all that is not ASCII, or everything. So a text is also
// read as the inside of a JSON string, each escape standing for its character. It is read byte
// for byte as well, since there a backslash that the token holds, and that a text which is no
// JSON shows as it is, may seem to start an escape.
enum class Spelling { Raw, JsonString };

// Four hexadecimal digits of either case at `at`.
std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
  if (text.size() < at + 4) return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text.data() + at + 4;
  // An unsigned target takes no sign and no prefix.
  const auto [stop, error] = std::from_chars(text.data() + at, end, value, 16);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

struct Escape {
  char32_t character;
  std::size_t length;  // in the text, the backslash included
};

// The JSON escape that the backslash at `at` starts: a short one, "\uXXXX", or two of those for
// a character beyond the Basic Multilingual Plane. A surrogate without its partner stands for
// U+FFFD, as a lenient reader takes it. Nothing when the backslash starts no escape.
std::optional<Escape> json_escape_at(std::string_view text, std::size_t at) {
  if (text.size() < at + 2) return std::nullopt;
  switch (text[at + 1]) {
    case '"': return Escape{U'"', 2};
    case '\\': return Escape{U'\\', 2};
    case '/': return Escape{U'/', 2};
    case 'b': return Escape{U'\b', 2};
    case 'f': return Escape{U'\f', 2};
    case 'n': return Escape{U'\n', 2};
    case 'r': return Escape{U'\r', 2};
    case 't': return Escape{U'\t', 2};
    case 'u': break;
    default: return std::nullopt;
  }
  const std::optional<char32_t> unit = hex4(text, at + 2);
  if (!unit) return std::nullopt;
  if (*unit >= 0xD800 && *unit <= 0xDBFF && text.substr(at + 6, 2) == "\\u") {
    const std::optional<char32_t> low = hex4(text, at + 8);
    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
      return Escape{0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00), 12};
    }
  }
  return Escape{*unit, 6};  // append_utf8 writes a lone surrogate as U+FFFD
}

// The occurrences of one token in a text read in one spelling, overlapping ones included, from
// left to right, each as the range of text bytes it covers: an escape that a match touches is
// covered whole. A Knuth-Morris-Pratt scan over the bytes as read (an escape gives the UTF-8
// bytes of its character) reads no byte of the text twice, whatever the token and the text; while
// no match is under way, it skips to the next byte that could begin one.
class Occurrences {
 public:
  Occurrences(std::string_view text, std::string_view token, Spelling spelling)
      : text_(text), token_(token), spelling_(spelling), border_(token.size()), unit_starts_(token.size()) {
    // border_[i]: the length of the longest proper prefix of token[0..i] that also ends it.
    for (std::size_t i = 1, length = 0; i < token_.size(); ++i) {
      while (length > 0 && token_[i] != token_[length]) length = border_[length - 1];
      if (token_[i] == token_[length]) ++length;
      border_[i] = length;
    }
    advance();
  }

  // Where the current occurrence starts and ends in the text; `none` for both when there is no more.
  std::size_t start() const { return start_; }
  std::size_t end() const { return start_ == none ? none : end_; }

  void advance() {
    start_ = none;
    for (;;) {
      if (matched_ == 0 && decoded_.empty()) skip_to_candidate();
      char c = 0;
      if (!read(c)) return;
      unit_starts_[ring_at_] = unit_start_;
      ring_at_ = ring_at_ + 1 == token_.size() ? 0 : ring_at_ + 1;
      while (matched_ > 0 && c != token_[matched_]) matched_ = border_[matched_ - 1];
      if (c == token_[matched_]) ++matched_;
      if (matched_ == token_.size()) {
        matched_ = border_[matched_ - 1];
        // The ring is full, and its oldest entry, where the next one goes, is the match's first byte.
        start_ = unit_starts_[ring_at_];
        end_ = position_;
        return;
      }
    }
  }

 private:
  // The next byte as the spelling reads it, false at the end of the text. `unit_start_` is where
  // the text spells it, and `position_` is past that spelling.
  bool read(char& c) {
    if (decoded_.empty()) {
      if (position_ == text_.size()) return false;
      unit_start_ = position_;
      const bool may_escape = spelling_ == Spelling::JsonString && text_[position_] == '\\';
      const std::optional<Escape> escape = may_escape ? json_escape_at(text_, position_) : std::nullopt;
      if (!escape) {
        c = text_[position_++];
        return true;
      }
      support::text::append_utf8(decoded_, escape->character);
      std::ranges::reverse(decoded_);  // taken from the back
      position_ += escape->length;
    }
    c = decoded_.back();
    decoded_.pop_back();
    return true;
  }

  // Past the bytes that cannot begin an occurrence: every byte but the token's first, and in JSON
  // strings every byte but that and a backslash.
  void skip_to_candidate() {
    const char first = token_[0];
    if (spelling_ == Spelling::Raw) {
      const void* found = std::memchr(text_.data() + position_, first, text_.size() - position_);
      position_ = found == nullptr ? text_.size()
                                   : static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
      return;
    }
    while (position_ < text_.size() && text_[position_] != first && text_[position_] != '\\') ++position_;
  }

  std::string_view text_;
  std::string_view token_;
  Spelling spelling_;
  std::vector<std::size_t> border_;
  std::vector<std::size_t> unit_starts_;  // where the last token_.size() bytes read are spelled, a ring
  std::size_t ring_at_ = 0;                // the ring's next entry
  std::size_t position_ = 0;               // the next byte of the text to read
  std::size_t unit_start_ = 0;
  std::string decoded_;                    // what is left of the escape being read, reversed
  std::size_t matched_ = 0;                // bytes of the token that end at the last byte read
  std::size_t start_ = none;
  std::size_t end_ = none;
};

// Walks `text` in order as pieces that alternate between shown text (possibly empty) and hidden
// runs, each run the union of occurrences that overlap one another. `take(piece, hidden)` returns
// false to stop the walk; nothing after the stop is searched.
template <class Take>
void for_each_piece(std::string_view text, const std::vector<std::string_view>& tokens, Take take) {
  std::vector<Occurrences> found;
  for (std::string_view token : tokens) {
    if (token.empty()) continue;
    for (const Spelling spelling : {Spelling::Raw, Spelling::JsonString}) found.emplace_back(text, token, spelling);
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
