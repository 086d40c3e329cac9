#include "bundra/key_file.hpp"

#include "bundra/display_path.hpp"
#include "bundra/file_io.hpp"
#include "signed-docs/multibase.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"

namespace bundra {
namespace {

PackerResult<std::string> read_content(const std::filesystem::path& path, std::string_view label) {
  std::expected<std::string, std::string> content = read_file_bytes(path, KEY_FILE_LIMIT);
  if (!content) return packer_failure("failed to read {} {}: {}", label, display_path(path), content.error());
  return std::move(*content);
}

// The key that a key file's content holds where it differs from the content: the decoding of
// trimmed multibase text. None where the content is the key as it stands.
PackerResult<std::optional<std::string>> decoded_key(std::string_view content, std::string_view label) {
  if (!support::text::is_valid_utf8(content)) return std::nullopt;
  const std::string_view text = support::text::trim_white_space(content);
  if (text.empty()) return packer_failure("{} file is empty", label);
  if (auto decoded = signed_docs::multibase_decode(text)) return std::string(decoded->begin(), decoded->end());
  return std::nullopt;
}

}  // namespace

PackerResult<std::string> read_key_file(const std::filesystem::path& path, std::string_view label) {
  PackerResult<std::string> content = read_content(path, label);
  if (!content) return content;
  return key_from_file_content(*std::move(content), label);
}

PackerResult<KeyFile> read_key_file_and_content(const std::filesystem::path& path, std::string_view label) {
  PackerResult<std::string> content = read_content(path, label);
  if (!content) return std::unexpected(std::move(content.error()));
  PackerResult<std::optional<std::string>> decoded = decoded_key(*content, label);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return KeyFile{*std::move(content), *std::move(decoded)};
}

PackerResult<std::string> key_from_file_content(std::string content, std::string_view label) {
  PackerResult<std::optional<std::string>> decoded = decoded_key(content, label);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // Moved, not copied: a private key leaves no second copy behind.
  return *decoded ? std::move(**decoded) : std::move(content);
}

}  // namespace bundra
