#include "bundra/key_copies.hpp"

#include <algorithm>

#include "signed-docs/bytes.hpp"
#include "signed-docs/multibase.hpp"

namespace bundra {

PrivateKeyForms::PrivateKeyForms(std::string_view raw_key)
    : forms_{std::string(raw_key), signed_docs::multibase_encode(signed_docs::byte_view(raw_key))},
      searchers_{Searcher(forms_[0].cbegin(), forms_[0].cend()), Searcher(forms_[1].cbegin(), forms_[1].cend())} {}

bool PrivateKeyForms::found_in(std::string_view bytes) const {
  for (std::size_t i = 0; i < forms_.size(); ++i) {
    if (bytes.size() >= forms_[i].size() && std::search(bytes.begin(), bytes.end(), searchers_[i]) != bytes.end()) {
      return true;
    }
  }
  return false;
}

std::size_t PrivateKeyForms::longest() const { return std::max(forms_[0].size(), forms_[1].size()); }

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
