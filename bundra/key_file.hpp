// Key files: the raw key bytes, or their multibase text with white space around it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bundra/packer_error.hpp"

namespace bundra {

// A key file is read no further than this, five times the longest valid key file: a private key's
// 4896 bytes as multibase text.
inline constexpr std::size_t KEY_FILE_LIMIT = 32768;

// The key bytes. Content that is not UTF-8 is the raw key; text is trimmed and, when it is
// multibase, decoded; any other text is taken whole, untrimmed, as raw bytes. `label` names the
// key in messages ("developer public key").
PackerResult<std::string> read_key_file(const std::filesystem::path& path, std::string_view label);

// The key bytes of a key file's content read otherwise, taken as read_key_file takes them.
PackerResult<std::string> key_from_file_content(std::string content, std::string_view label);

struct KeyFile {
  std::string content;                // the file's bytes as they were read
  std::optional<std::string> decoded;  // the key, where it is not the content itself

  const std::string& key() const { return decoded ? *decoded : content; }
};

// The same reading, keeping the file's bytes too, so that a file can be compared with them
// without reading the key file again (a pipe gives it only once).
PackerResult<KeyFile> read_key_file_and_content(const std::filesystem::path& path, std::string_view label);

}  // namespace bundra
