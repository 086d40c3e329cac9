// Recognizing the developer's private key, or any long piece of it, inside any bytes, in either
// form a key file takes: the raw key, or its multibase text ("u" and base64url). A piece under
// another name or among other bytes (a key file with more after it, the text pasted into a JSON
// string without its "u", or cut short at either end) is as secret as the key file itself: it must
// never ship in a package, a package must not be written over it, and no message may show it.
//
// A piece is known by its windows: every KEY_WINDOW bytes in a row of either form that begin past
// the first 32 bytes of the raw key (42 characters of its text) are kept in a table. Those first
// bytes are rho, the seed that a public key begins with too, and the public key ships in every
// package (its did:key text) and may be a plugin file of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bundra {

// How many bytes in a row of a form are looked up at once.
inline constexpr std::size_t KEY_WINDOW = 16;
// Bulk data (package files, the archive, an earlier output) is looked up only at every
// KEY_STRIDE-th offset, as cheap as a pattern search, so that any run of KEY_RUN_FOUND bytes of
// either form past rho holds a window that is looked up. Shorter runs are often found too.
inline constexpr std::size_t KEY_RUN_FOUND = 256;
inline constexpr std::size_t KEY_STRIDE = KEY_RUN_FOUND - KEY_WINDOW + 1;

// Bytes that were searched on their own already: `size` bytes from `offset`.
struct SearchedSpan {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// The windows of both forms of one private key, ready to be looked up.
class PrivateKeyForms {
 public:
  // `raw_key` is a key that signed: never empty.
  explicit PrivateKeyForms(std::string_view raw_key);
  // The key is not copied about.
  PrivateKeyForms(const PrivateKeyForms&) = delete;
  PrivateKeyForms& operator=(const PrivateKeyForms&) = delete;

  // Whether `bytes`, looked up as bulk data, hold a piece of either form.
  bool found_in(std::string_view bytes) const;
  // Where `bytes`, looked up as bulk data, hold a piece of either form that does not lie wholly
  // within one of the `searched` spans (in order, apart from each other), where it would have been
  // found already: only the rest, and the edges of each span that a run could cross, are looked
  // up. The offset is that of a window of the piece.
  std::optional<std::size_t> find_beyond(std::string_view bytes, std::span<const SearchedSpan> searched) const;
  // `text` with every run of the key hidden behind "[redacted]", for texts that are shown. Every
  // offset is looked up, so any KEY_WINDOW bytes of either form past rho are found, and the whole
  // run around them is hidden: every character of the text's alphabet on either side, or every
  // byte that goes on matching the raw key.
  std::string redacted(std::string_view text) const;

 private:
  friend class KeyCopySearch;

  enum Form : std::uint8_t { RAW, TEXT };
  struct KeyWindow {
    std::uint64_t hash = 0;    // 0 for an empty place
    std::uint32_t offset = 0;  // in its form
    Form form = RAW;
  };

  // The window of the key that the KEY_WINDOW bytes at `at` are, if any.
  const KeyWindow* window_at(const char* at) const;
  // The offset of the first window of the key among those at every KEY_STRIDE-th offset of `bytes`.
  std::optional<std::size_t> sampled_find(std::string_view bytes) const;

  std::array<std::string, 2> forms_;   // the raw key, and its text without the "u"
  std::vector<KeyWindow> table_;       // open addressing by the hash's leading bits
  std::vector<std::uint64_t> filter_;  // a bit for each hash's leading bits: most lookups end here
};

// Looks for the key in bytes that arrive piece by piece, so that a file is searched as it is read
// for hashing and never read again. It looks up the same offsets as a search of all the bytes at
// once: a window that straddles two pieces is gathered before it is looked up.
class KeyCopySearch {
 public:
  explicit KeyCopySearch(const PrivateKeyForms& key) : key_(&key) {}

  void observe(std::string_view piece);
  bool found() const { return found_; }

 private:
  const PrivateKeyForms* key_;
  std::uint64_t seen_ = 0;  // bytes observed
  std::uint64_t next_ = 0;  // where the next window to look up begins
  std::string window_;      // its bytes so far, when it began in an earlier piece
  bool found_ = false;
};

}  // namespace bundra
