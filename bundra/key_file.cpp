#include "bundra/key_file.hpp"

#include "bundra/display_path.hpp"
#include "bundra/file_io.hpp"
#include "signed-docs/multibase.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"

namespace bundra {

PackerResult<std::string> read_key_file(const std::filesystem::path& path, std::string_view label) {
  PackerResult<KeyFile> file = read_key_file_and_content(path, label);
  if (!file) return std::unexpected(std::move(file.error()));
  // Moved, not copied: a private key leaves no second copy behind.
  return file->decoded ? std::move(*file->decoded) : std::move(file->content);
}

PackerResult<KeyFile> read_key_file_and_content(const std::filesystem::path& path, std::string_view label) {
  std::expected<std::string, std::string> content = read_file_bytes(path, KEY_FILE_LIMIT);
  if (!content) return packer_failure("failed to read {} {}: {}", label, display_path(path), content.error());
  KeyFile file{*std::move(content), std::nullopt};
  if (!support::text::is_valid_utf8(file.content)) return file;
  const std::string_view text = support::text::trim_white_space(file.content);
  if (text.empty()) return packer_failure("{} file is empty", label);
  if (auto decoded = signed_docs::multibase_decode(text)) file.decoded.emplace(decoded->begin(), decoded->end());
  return file;
}

}  // namespace bundra
