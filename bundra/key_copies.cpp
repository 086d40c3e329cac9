#include "bundra/key_copies.hpp"

#include <algorithm>
#include <utility>

#include "signed-docs/bytes.hpp"
#include "signed-docs/multibase.hpp"

namespace bundra {

PrivateKeyForms::PrivateKeyForms(std::string_view raw_key)
    : forms_{std::string(raw_key), signed_docs::multibase_encode(signed_docs::byte_view(raw_key))},
      searchers_{Searcher(forms_[0].cbegin(), forms_[0].cend()), Searcher(forms_[1].cbegin(), forms_[1].cend())} {}

bool PrivateKeyForms::form_found_in(std::size_t form, std::string_view bytes) const {
  return bytes.size() >= forms_[form].size() && std::search(bytes.begin(), bytes.end(), searchers_[form]) != bytes.end();
}

bool PrivateKeyForms::found_in(std::string_view bytes) const {
  return form_found_in(0, bytes) || form_found_in(1, bytes);
}

bool PrivateKeyForms::found_beyond(std::string_view bytes, std::span<const SearchedSpan> searched) const {
  for (std::size_t form = 0; form < forms_.size(); ++form) {
    const std::size_t reach = forms_[form].size() - 1;  // how far a copy runs past its first byte
    std::size_t unsearched = 0;                         // where the starts not yet ruled out begin
    for (const SearchedSpan& span : searched) {
      if (span.size <= reach) continue;  // too short to hold a copy: searched with what surrounds it
      // Every start before the span, its copy running as far into the span as it may.
      if (form_found_in(form, bytes.substr(unsearched, span.offset + reach - unsearched))) return true;
      unsearched = span.offset + span.size - reach;  // the first start whose copy would leave the span
    }
    if (form_found_in(form, bytes.substr(unsearched))) return true;
  }
  return false;
}

std::size_t PrivateKeyForms::longest() const { return std::max(forms_[0].size(), forms_[1].size()); }

std::string PrivateKeyForms::redacted(std::string_view text) const {
  std::string result(text);
  for (std::size_t form = 0; form < forms_.size(); ++form) {
    std::string rest = std::exchange(result, {});
    auto from = rest.cbegin();
    for (auto copy = std::search(from, rest.cend(), searchers_[form]); copy != rest.cend();
         copy = std::search(from, rest.cend(), searchers_[form])) {
      result.append(from, copy).append("[redacted]");
      from = copy + static_cast<std::ptrdiff_t>(forms_[form].size());
    }
    result.append(from, rest.cend());
  }
  return result;
}

void KeyCopySearch::observe(std::string_view piece) {
  if (found_) return;
  const std::size_t overlap = key_->longest() - 1;
  if (!tail_.empty()) {
    // A copy that began in earlier pieces ends within this one's first `overlap` bytes.
    joint_.assign(tail_).append(piece.substr(0, overlap));
    if ((found_ = key_->found_in(joint_))) return;
  }
  if ((found_ = key_->found_in(piece))) return;
  if (piece.size() >= overlap) {
    tail_.assign(piece.substr(piece.size() - overlap));
  } else {
    tail_.append(piece);
    if (tail_.size() > overlap) tail_.erase(0, tail_.size() - overlap);
  }
}

}  // namespace bundra
