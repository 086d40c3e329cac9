// Rendering a plugin's source folder into its manifest: the template with a `files` list of
// every packaged file (path, BLAKE3 digest, size), checked as a plugin manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bundra/key_copies.hpp"
#include "bundra/packer_error.hpp"
#include "bundra/ustar.hpp"

namespace bundra {

struct PackageFile {
  std::string path;   // relative to the root, '/'-separated
  std::string bytes;  // the whole content, raw (empty when the rendering does not keep it)
  std::string blake3;  // "blake3:" and the multibase text of the digest
  std::uint64_t size = 0;
  bool holds_private_key = false;  // found only where the rendering was given the key to search for

  bool operator==(const PackageFile&) const = default;
};

struct RenderedPackage {
  nlohmann::json manifest;         // the template with its `files` list set
  std::vector<PackageFile> files;  // in byte order of path
  std::string template_text;       // the template as it was read

  bool operator==(const RenderedPackage&) const = default;
};

// Deterministic for an unchanged folder, so that a second rendering can be compared with the
// manifest that was signed.
PackerResult<RenderedPackage> render_package(const std::filesystem::path& root, std::string_view template_name);

// The same rendering without the files' contents, save the pipeline document that validation
// reads: for a step that needs only the manifest, at the cost of one small buffer instead of the
// whole folder in memory.
PackerResult<RenderedPackage> render_manifest(const std::filesystem::path& root, std::string_view template_name);

// The same rendering with every file's content added to `archive` as an entry, in the order of
// `files`, instead of being kept in its PackageFile (the pipeline document's is kept in both):
// a package is then built with one copy of the payload in memory, not two. A template text given
// is rendered instead of the template file, which a pipe or /dev/stdin gives only once. Each file
// is searched for `private_key` as it is read, when one is given.
PackerResult<RenderedPackage> render_into_archive(const std::filesystem::path& root, std::string_view template_name,
                                                  const std::optional<std::string>& template_text,
                                                  UstarWriter& archive, const PrivateKeyForms* private_key);

// Reads the manifest as a plugin manifest, parses its host version requirement, and checks
// that a pipeline plugin packs a valid pipeline document and that a wasm plugin names none.
PackerResult<void> validate_rendered_manifest(const nlohmann::json& manifest, const std::vector<PackageFile>& files);

}  // namespace bundra
