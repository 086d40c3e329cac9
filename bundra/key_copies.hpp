// Recognizing a copy of the developer's private key by its content, whatever file holds it and
// in either form a key file takes: the raw key, or its multibase text with white space around it.
// A copy under another name is as secret as the key file itself: it must never ship in a package,
// and a package must not be written over it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace bundra {

// Whether a file of this size could hold the private key in one of its forms; only such files are
// looked at, so that a pack reads nothing twice.
bool could_hold_private_key(std::uint64_t size);

// What a file's content is compared by, without keeping it: the digest of its text with the white
// space around it trimmed when it is UTF-8, else of its bytes.
std::string key_fingerprint(std::string_view content);

// The fingerprints of one private key's forms.
class PrivateKeyForms {
 public:
  explicit PrivateKeyForms(std::string_view raw_key);

  bool match_fingerprint(std::string_view fingerprint) const;
  bool match_content(std::string_view content) const;

 private:
  std::array<std::string, 2> fingerprints_;  // of the raw key, and of its multibase text
};

}  // namespace bundra
