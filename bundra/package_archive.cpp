#include "bundra/package_archive.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "bundra/display_path.hpp"
#include "bundra/file_io.hpp"
#include "bundra/output/held_descriptor.hpp"
#include "bundra/json_match.hpp"
#include "bundra/output/output_file.hpp"
#include "bundra/package_constants.hpp"
#include "bundra/package_render.hpp"
#include "bundra/ustar.hpp"
#include "signed-docs/crypto_doc.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

using SignedDocument = std::expected<signed_docs::CryptoDoc, support::json::Error>;

using FilesByPath = std::map<std::string, const nlohmann::json*, std::less<>>;

// The entries of a manifest's `files` list by path; none when the list does not read as one.
std::optional<FilesByPath> files_by_path(const nlohmann::json& manifest) {
  const auto files = manifest.is_object() ? manifest.find("files") : manifest.end();
  if (files == manifest.end() || !files->is_array()) return std::nullopt;
  FilesByPath by_path;
  for (const nlohmann::json& file : *files) {
    const auto path = file.is_object() ? file.find("path") : file.end();
    if (path == file.end() || !path->is_string()) return std::nullopt;
    by_path.emplace(path->get<std::string>(), &file);
  }
  return by_path;
}

// How the folder changed between the rendering that was signed and this one: the first file, in
// path order, that appeared, disappeared or changed. None when no listed file differs.
std::optional<std::string> first_changed_file(const nlohmann::json& signed_payload, const nlohmann::json& rendered) {
  const auto before = files_by_path(signed_payload);
  const auto after = files_by_path(rendered);
  if (!before || !after) return std::nullopt;
  std::set<std::string_view> paths;
  for (const FilesByPath* listing : {&*before, &*after}) {
    for (const auto& [path, entry] : *listing) paths.insert(path);
  }
  for (std::string_view path : paths) {
    const auto was = before->find(path);
    const auto is = after->find(path);
    if (was == before->end()) return fmt::format("{} appeared", display_path(path));
    if (is == after->end()) return fmt::format("{} disappeared", display_path(path));
    if (!json_values_match(*was->second, *is->second)) return fmt::format("{} changed", display_path(path));
  }
  return std::nullopt;
}

PackerResult<void> check_signed_manifest(const SignedDocument& document, const nlohmann::json& rendered) {
  if (!document) return packer_failure("signed zpk.json is not valid CryptoDoc JSON: {}", document.error());
  if (document->schema != PLUGIN_DOCUMENT_TYPE) {
    return packer_failure("signed zpk.json must use schema {}, got {}", PLUGIN_DOCUMENT_TYPE, document->schema);
  }
  if (!json_values_match(document->payload, rendered)) {
    constexpr std::string_view mismatch = "signed zpk.json payload does not match the rendered plugin manifest";
    if (auto changed = first_changed_file(document->payload, rendered)) {
      return packer_failure("{}: {} while the folder was packed", mismatch, *changed);
    }
    return packer_failure("{}", mismatch);
  }
  return {};
}

// The archive's size if the folder still holds the files that the signed manifest lists, which
// it must for the package to be written; 0 when the document does not say.
std::size_t expected_archive_size(const SignedDocument& document, std::string_view signed_manifest) {
  if (!document || !document->payload.is_object()) return 0;
  const auto files = document->payload.find("files");
  if (files == document->payload.end() || !files->is_array()) return 0;
  std::uint64_t size = ustar_entry_size(signed_manifest.size()) + TAR_END_SIZE;
  for (const nlohmann::json& file : *files) {
    const auto file_size = file.is_object() ? file.find("size") : file.end();
    if (file_size == file.end() || !file_size->is_number_unsigned()) return 0;
    const std::uint64_t entry = ustar_entry_size(std::min(file_size->get<std::uint64_t>(), TAR_SIZE_LIMIT));
    if (entry > std::numeric_limits<std::size_t>::max() - size) return 0;
    size += entry;
  }
  return static_cast<std::size_t>(size);
}

// Where each file's data lies in the archive: bytes that the search of each file as it was read
// saw whole.
std::vector<SearchedSpan> file_data_spans(std::size_t signed_manifest_size, const std::vector<PackageFile>& files) {
  std::vector<SearchedSpan> spans;
  std::uint64_t entry = ustar_entry_size(signed_manifest_size);
  for (const PackageFile& file : files) {
    spans.push_back({static_cast<std::size_t>(entry + TAR_BLOCK_SIZE), static_cast<std::size_t>(file.size)});
    entry += ustar_entry_size(file.size);
  }
  return spans;
}

PackerResult<void> create_parent_folder(const fs::path& output) {
  const fs::path parent = output.parent_path();
  // A descriptor has no folder to make, and /dev/fd may lead nowhere without /proc; one that is not
  // open fails when it is written.
  if (parent.empty() || named_descriptor(output)) return {};
  if (auto created = create_folder_chain(parent); !created) {
    return packer_failure("failed to create {}: {}", display_path(parent), created.error());
  }
  return {};
}

}  // namespace

PackerResult<PackOutput> pack(PackRequest request) {
  if (!request.signed_manifest) return packer_failure("developer-signed zpk.json is required");
  const std::string& signed_manifest = *request.signed_manifest;
  // Read first for the sizes that it lists, so that the archive is sized once; a document that
  // does not read is reported after the rendering, whose failures come first.
  const SignedDocument document = signed_docs::parse_crypto_doc(signed_manifest);
  UstarWriter archive(expected_archive_size(document, signed_manifest));
  if (auto added = archive.add({SIGNED_MANIFEST_NAME, signed_manifest}); !added) {
    return packer_failure("failed to build inner ZPK archive: {}", added.error());
  }
  PackerResult<RenderedPackage> rendered =
      render_into_archive(request.root, request.template_name, request.template_text, archive, request.private_key);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  // The signing key must never ship to the package's users, whatever name its file or a copy has.
  for (const PackageFile& file : rendered->files) {
    if (file.holds_private_key) {
      return packer_failure("the developer private key {} would be packed as {}: keep it outside the plugin folder",
                            display_path(request.private_key_path), display_path(file.path));
    }
  }
  if (auto checked = check_signed_manifest(document, rendered->manifest); !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  PackOutput output{request.output, std::string(SIGNED_MANIFEST_NAME), {}};
  for (const PackageFile& file : rendered->files) output.files.push_back({file.path, file.blake3, file.size});

  std::expected<std::string_view, std::string> bytes = archive.finish();
  if (!bytes) return packer_failure("failed to build inner ZPK archive: {}", bytes.error());
  // Whatever way the key took into the package, these are the bytes that would ship: zpk.json,
  // where template values land in whatever spelling the template used, the headers and padding,
  // and the edges of each file, which a copy could cross into a name or another file. A copy
  // within one file was looked for as it was read.
  if (request.private_key) {
    const std::optional<std::size_t> piece =
        request.private_key->find_beyond(*bytes, file_data_spans(signed_manifest.size(), rendered->files));
    // zpk.json's data follows its header.
    if (piece && *piece >= TAR_BLOCK_SIZE && *piece < TAR_BLOCK_SIZE + signed_manifest.size()) {
      return packer_failure("the developer private key {} would be packed in {}: keep it out of the manifest template",
                            display_path(request.private_key_path), SIGNED_MANIFEST_NAME);
    }
    if (piece) {
      return packer_failure("the developer private key {} would be packed across entries of the package: keep it "
                            "outside the plugin folder",
                            display_path(request.private_key_path));
    }
  }
  if (auto created = create_parent_folder(request.output); !created) return std::unexpected(std::move(created.error()));
  if (auto written = write_output_file(request.output, *bytes); !written) {
    return packer_failure("failed to write {}: {}", display_path(request.output), written.error());
  }
  return output;
}

}  // namespace bundra
