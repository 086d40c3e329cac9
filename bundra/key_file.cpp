#include "bundra/key_file.hpp"

#include "bundra/display_path.hpp"
#include "bundra/file_io.hpp"
#include "signed-docs/multibase.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"

namespace bundra {
PackerResult<std::string> read_key_file(const std::filesystem::path& path, std::string_view label) {
  std::expected<std::string, std::string> content = read_file_bytes(path, KEY_FILE_LIMIT);
  if (!content) return packer_failure("failed to read {} {}: {}", label, display_path(path), content.error());
  return key_from_file_content(*std::move(content), label);
}

PackerResult<std::string> key_from_file_content(std::string content, std::string_view label) {
  if (!support::text::is_valid_utf8(content)) return content;
  const std::string_view text = support::text::trim_white_space(content);
  if (text.empty()) return packer_failure("{} file is empty", label);
  if (auto decoded = signed_docs::multibase_decode(text)) return std::string(decoded->begin(), decoded->end());
  return content;
}

}  // namespace bundra
