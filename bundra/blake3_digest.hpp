// The digest text by which a manifest lists each packaged file.
#pragma once

#include <string>
#include <string_view>

#include "blake3.h"

namespace bundra {

// "blake3:" followed by the multibase text of the 32-byte BLAKE3 hash.
std::string blake3_digest_text(std::string_view bytes);

// The same digest text, of bytes that arrive piece by piece.
class Blake3Digest {
 public:
  Blake3Digest();
  void update(std::string_view piece);
  std::string text();

 private:
  blake3_hasher hasher_;
};

}  // namespace bundra
