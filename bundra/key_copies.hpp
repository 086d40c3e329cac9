// Recognizing a copy of the developer's private key inside any file, in either form a key file
// takes: the raw key, or its multibase text. A copy under another name or among other bytes (a key
// file with more after it, the text pasted into a JSON string) is as secret as the key file itself:
// it must never ship in a package, and a package must not be written over it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace bundra {

// Bytes that were searched on their own already: `size` bytes from `offset`.
struct SearchedSpan {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// The two forms of one private key, each ready to be searched for.
class PrivateKeyForms {
 public:
  // `raw_key` is a key that signed: never empty.
  explicit PrivateKeyForms(std::string_view raw_key);
  PrivateKeyForms(const PrivateKeyForms&) = delete;
  PrivateKeyForms& operator=(const PrivateKeyForms&) = delete;

  // Whether either form lies anywhere in `bytes`.
  bool found_in(std::string_view bytes) const;
  // Whether either form lies anywhere in `bytes` but wholly within one of the `searched` spans (in
  // order, apart from each other), where it would have been found already: only the rest, and
  // the edges of each span that a copy could cross, are searched.
  bool found_beyond(std::string_view bytes, std::span<const SearchedSpan> searched) const;
  // The length of the longer form.
  std::size_t longest() const;
  // `text` with every copy of either form replaced by "[redacted]".
  std::string redacted(std::string_view text) const;

 private:
  using Searcher = std::boyer_moore_horspool_searcher<std::string::const_iterator>;

  bool form_found_in(std::size_t form, std::string_view bytes) const;

  std::array<std::string, 2> forms_;  // the raw key, and its multibase text
  std::array<Searcher, 2> searchers_;  // over forms_, which never move: the class is neither copied nor moved
};

// Looks for the key in bytes that arrive piece by piece, so that a file is searched as it is read
// for hashing and never read again. A copy may straddle two pieces: the last bytes seen, one fewer
// than the longer form, are searched again together with the start of the next piece.
class KeyCopySearch {
 public:
  explicit KeyCopySearch(const PrivateKeyForms& key) : key_(&key) {}

  void observe(std::string_view piece);
  bool found() const { return found_; }

 private:
  const PrivateKeyForms* key_;
  std::string tail_;   // the last bytes seen
  std::string joint_;  // the tail and the start of the next piece
  bool found_ = false;
};

}  // namespace bundra
