// Writing a package: the signed manifest and the plugin's files as one ustar archive, after
// making sure that the signed manifest describes exactly what the folder holds now.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bundra/key_copies.hpp"
#include "bundra/packer_error.hpp"
#include "plugins/plugin_manifest.hpp"

namespace bundra {

struct PackRequest {
  std::filesystem::path root;
  std::string template_name;
  std::filesystem::path output;
  std::optional<std::string> signed_manifest;  // the signed document as JSON text
  // The template as the run read it when signing; read from the root when absent.
  std::optional<std::string> template_text = std::nullopt;
  // The developer's private key, searched for in every file as it is packed, and the path it was
  // read from, which the refusal names.
  const PrivateKeyForms* private_key = nullptr;
  std::filesystem::path private_key_path = {};
};

struct PackOutput {
  std::filesystem::path output;
  std::string manifest_entry;                // "zpk.json"
  std::vector<plugins::AiPluginFile> files;  // the entries after it, in archive order
};

// Renders the folder again and refuses a file that holds the private key, a signed document that
// is not a plugin document, or one whose payload differs from the new rendering (naming the first
// file that changed). The signature itself is not verified. The archive is
// built in memory, each file read straight into its place, and written as write_output_file
// writes: a regular file is replaced only once the package is written whole, so a failure leaves
// no partial package and an earlier one as it was.
PackerResult<PackOutput> pack(PackRequest request);

}  // namespace bundra
