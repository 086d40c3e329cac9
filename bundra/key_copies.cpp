#include "bundra/key_copies.hpp"

#include <algorithm>

#include "bundra/key_file.hpp"
#include "bundra/package_render.hpp"
#include "signed-docs/bytes.hpp"
#include "signed-docs/mldsa87.hpp"
#include "signed-docs/multibase.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"

namespace bundra {
namespace {

// "u" and the unpadded base64 of the key's bytes.
constexpr std::uint64_t KEY_TEXT_SIZE = 1 + (signed_docs::SIGNING_KEY_LEN * 4 + 2) / 3;

}  // namespace

bool could_hold_private_key(std::uint64_t size) {
  return size == signed_docs::SIGNING_KEY_LEN || (size >= KEY_TEXT_SIZE && size <= KEY_FILE_LIMIT);
}

std::string key_fingerprint(std::string_view content) {
  if (support::text::is_valid_utf8(content)) content = support::text::trim_white_space(content);
  return blake3_digest_text(content);
}

PrivateKeyForms::PrivateKeyForms(std::string_view raw_key)
    : fingerprints_{key_fingerprint(raw_key),
                    key_fingerprint(signed_docs::multibase_encode(signed_docs::byte_view(raw_key)))} {}

bool PrivateKeyForms::match_fingerprint(std::string_view fingerprint) const {
  return std::ranges::find(fingerprints_, fingerprint) != fingerprints_.end();
}

bool PrivateKeyForms::match_content(std::string_view content) const {
  return could_hold_private_key(content.size()) && match_fingerprint(key_fingerprint(content));
}

}  // namespace bundra
