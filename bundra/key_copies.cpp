#include "bundra/key_copies.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "signed-docs/bytes.hpp"
#include "signed-docs/multibase.hpp"

namespace bundra {
namespace {

// rho: the first bytes of an ML-DSA private key are those its public key begins with.
constexpr std::size_t PUBLIC_SEED_BYTES = 32;
// The characters of the text that encode nothing but rho (6 bits each).
constexpr std::size_t PUBLIC_SEED_CHARACTERS = PUBLIC_SEED_BYTES * 8 / 6;

// The filter's size: 2^18 bits, 32 KiB, which stays in the processor's nearest cache; with about
// 11,000 windows of the key, fewer than 5 lookups in 100 of other bytes go past it.
constexpr unsigned FILTER_BITS = 18;
// The table's: 2^15 places, three for every window, so that a lookup ends in one or two steps
// even where the same bytes repeat and each lookup of them goes past the filter.
constexpr unsigned TABLE_BITS = 15;

// Of a window's first 8 bytes, which tell the key's windows apart already: one multiplication
// is all that most lookups cost. Never 0, which marks an empty place in the table.
std::uint64_t window_hash(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return (word * 0x9E3779B97F4A7C15ULL) | 1;
}

std::size_t filter_index(std::uint64_t hash) { return static_cast<std::size_t>(hash >> (64 - FILTER_BITS)); }
std::size_t table_index(std::uint64_t hash) { return static_cast<std::size_t>(hash >> (64 - TABLE_BITS)); }
constexpr std::size_t TABLE_MASK = (std::size_t{1} << TABLE_BITS) - 1;

bool is_text_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

struct Run {
  std::size_t begin;
  std::size_t end;
};

// The characters of the text's alphabet around `at`: the key's text and whatever was pasted
// against it, its "u" among them.
Run text_character_run(std::string_view text, std::size_t at) {
  Run run{at, at};
  while (run.begin > 0 && is_text_character(text[run.begin - 1])) --run.begin;
  while (run.end < text.size() && is_text_character(text[run.end])) ++run.end;
  return run;
}

// The bytes around `at` that go on matching `form` as they do at `offset`.
Run matching_run(std::string_view text, std::size_t at, std::string_view form, std::size_t offset) {
  std::size_t before = 0;
  while (before < at && before < offset && text[at - before - 1] == form[offset - before - 1]) ++before;
  std::size_t after = 0;
  while (at + after < text.size() && offset + after < form.size() && text[at + after] == form[offset + after]) ++after;
  return {at - before, at + after};
}

}  // namespace

PrivateKeyForms::PrivateKeyForms(std::string_view raw_key)
    : forms_{std::string(raw_key), signed_docs::multibase_encode(signed_docs::byte_view(raw_key)).substr(1)},
      table_(std::size_t{1} << TABLE_BITS),
      filter_((std::size_t{1} << FILTER_BITS) / 64) {
  const std::array<std::size_t, 2> public_seed = {PUBLIC_SEED_BYTES, PUBLIC_SEED_CHARACTERS};
  for (const Form form : {RAW, TEXT}) {
    const std::string& bytes = forms_[form];
    // Only past rho: a window that began in it would hold few bytes that the public key does not,
    // and a public key would match it by chance.
    for (std::size_t offset = public_seed[form]; offset + KEY_WINDOW <= bytes.size(); ++offset) {
      const std::uint64_t hash = window_hash(bytes.data() + offset);
      std::size_t place = table_index(hash);
      while (table_[place].hash != 0) place = (place + 1) & TABLE_MASK;
      table_[place] = {hash, static_cast<std::uint32_t>(offset), form};
      filter_[filter_index(hash) / 64] |= 1ULL << (filter_index(hash) % 64);
    }
  }
}

const PrivateKeyForms::KeyWindow* PrivateKeyForms::window_at(const char* at) const {
  const std::uint64_t hash = window_hash(at);
  if ((filter_[filter_index(hash) / 64] & (1ULL << (filter_index(hash) % 64))) == 0) return nullptr;
  for (std::size_t place = table_index(hash); table_[place].hash != 0; place = (place + 1) & TABLE_MASK) {
    const KeyWindow& window = table_[place];
    if (window.hash == hash && std::memcmp(at, forms_[window.form].data() + window.offset, KEY_WINDOW) == 0) {
      return &window;
    }
  }
  return nullptr;
}

std::optional<std::size_t> PrivateKeyForms::sampled_find(std::string_view bytes) const {
  for (std::size_t at = 0; bytes.size() >= KEY_WINDOW && at <= bytes.size() - KEY_WINDOW; at += KEY_STRIDE) {
    if (window_at(bytes.data() + at)) return at;
  }
  return std::nullopt;
}

bool PrivateKeyForms::found_in(std::string_view bytes) const { return sampled_find(bytes).has_value(); }

std::optional<std::size_t> PrivateKeyForms::find_beyond(std::string_view bytes,
                                                        std::span<const SearchedSpan> searched) const {
  // A run of KEY_RUN_FOUND bytes not wholly within one span holds a byte outside them all, and
  // the KEY_RUN_FOUND bytes around that byte reach at most `reach` into a span on either side.
  constexpr std::size_t reach = KEY_RUN_FOUND - 1;
  auto find_between = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
    const auto found = sampled_find(bytes.substr(from, to - from));
    return found ? std::optional(from + *found) : std::nullopt;
  };
  std::size_t unsearched = 0;  // where the bytes not yet looked up begin
  for (const SearchedSpan& span : searched) {
    if (span.size <= 2 * reach) continue;  // looked up whole with what surrounds it
    if (auto found = find_between(unsearched, span.offset + reach)) return found;
    unsearched = span.offset + span.size - reach;
  }
  return find_between(unsearched, bytes.size());
}

std::string PrivateKeyForms::redacted(std::string_view text) const {
  std::vector<Run> runs;
  // Where the runs last hidden end: the text's run around each of its windows is the same, and
  // so is a raw run for each window that goes on matching at the same shift.
  std::size_t text_run_end = 0;
  std::optional<std::ptrdiff_t> raw_shift;
  std::size_t raw_run_end = 0;
  for (std::size_t at = 0; text.size() >= KEY_WINDOW && at <= text.size() - KEY_WINDOW; ++at) {
    const KeyWindow* window = window_at(text.data() + at);
    if (!window) continue;
    if (window->form == TEXT) {
      if (at < text_run_end) continue;
      runs.push_back(text_character_run(text, at));
      text_run_end = runs.back().end;
    } else {
      const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(at) - static_cast<std::ptrdiff_t>(window->offset);
      if (shift == raw_shift && at < raw_run_end) continue;
      runs.push_back(matching_run(text, at, forms_[RAW], window->offset));
      raw_shift = shift;
      raw_run_end = runs.back().end;
    }
  }
  std::ranges::sort(runs, {}, &Run::begin);
  std::string result;
  std::size_t shown = 0;  // where the text not yet copied or hidden begins
  for (std::size_t i = 0; i < runs.size();) {
    // Runs that overlap or touch are hidden as one.
    Run joined = runs[i];
    for (++i; i < runs.size() && runs[i].begin <= joined.end; ++i) joined.end = std::max(joined.end, runs[i].end);
    result.append(text.substr(shown, joined.begin - shown)).append("[redacted]");
    shown = joined.end;
  }
  return result.append(text.substr(shown));
}

void KeyCopySearch::observe(std::string_view piece) {
  if (found_) return;
  const std::uint64_t start = seen_;  // the piece's offset
  seen_ += piece.size();
  if (!window_.empty()) {
    const std::size_t missing = KEY_WINDOW - window_.size();
    window_.append(piece.substr(0, missing));
    if (window_.size() < KEY_WINDOW) return;
    if ((found_ = key_->window_at(window_.data()) != nullptr)) return;
    window_.clear();
    next_ += KEY_STRIDE;
  }
  for (; next_ + KEY_WINDOW <= seen_; next_ += KEY_STRIDE) {
    if ((found_ = key_->window_at(piece.data() + (next_ - start)) != nullptr)) return;
  }
  if (next_ < seen_) window_.assign(piece.substr(next_ - start));
}

}  // namespace bundra
