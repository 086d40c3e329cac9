/*
 * Renders a plugin folder into its manifest: the template is taken as given or read from the root,
 * parsed, and the root folder is opened and walked by collect_package_files. Each kept file is
 * then read once through read_package_file, which hashes it with BLAKE3 and, as its KeptContent
 * asks, keeps its bytes, writes it into a ustar archive or searches it for a private key. The
 * resulting entries replace the template's `files` list in walk order, and
 * validate_rendered_manifest checks the result. The three public functions differ only in the
 * KeptContent they pass to render.
 */
#include "bundra/package_render.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>

#include "bundra/blake3_digest.hpp"
#include "bundra/display_path.hpp"
#include "bundra/file_io.hpp"
#include "bundra/package_files.hpp"
#include "bundra/ustar.hpp"
#include "plugins/pipeline_document.hpp"
#include "plugins/plugin_manifest.hpp"
#include "support/io/system_error.hpp"
#include "support/json/reader.hpp"
#include "support/semver/semver.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

// A template is read no further than this, far above any template whose manifest could be signed
// (its payload is at most 256 KiB).
constexpr std::size_t TEMPLATE_SIZE_LIMIT = std::size_t{16} << 20;

// Reading stops at TEMPLATE_SIZE_LIMIT, and a failure names the template by its display path.
PackerResult<std::string> read_template(const fs::path& template_path) {
  std::expected<std::string, std::string> text = read_file_bytes(template_path, TEMPLATE_SIZE_LIMIT);
  if (!text) return packer_failure("failed to read {}: {}", display_path(template_path), text.error());
  return std::move(*text);
}

PackerResult<nlohmann::json> parse_template(std::string_view text) {
  support::json::Result<nlohmann::json> value = support::json::from_text<nlohmann::json>(text);
  if (!value) return packer_failure("manifest template is not JSON: {}", value.error());
  return std::move(*value);
}

// What a rendering does with each file's content besides hashing it.
struct KeptContent {
  bool all = false;                 // every file's content in its PackageFile
  UstarWriter* archive = nullptr;   // every file as an entry of this archive, in rendering order
  const PrivateKeyForms* private_key = nullptr;  // searched for in every file
};

// Exactly one of three reads runs: into the archive, into a string, or a scan that keeps only the
// size. The observer sees every piece of every branch, so the digest and key search never depend
// on which one was chosen. `found` is taken by value so that its path can move into the result.
PackerResult<PackageFile> read_package_file(const FileDescriptor& root_folder, const FoundFiles& walked, FoundFile found,
                                            bool keep_content, const KeptContent& kept) {
  std::expected<FileDescriptor, std::string> opened = open_found_file(root_folder, walked, found);
  if (!opened) return packer_failure("failed to read package file {}: {}", display_path(found.path), opened.error());
  // Hashed and searched as it is read, while each piece is still in the cache.
  Blake3Digest digest;
  std::optional<KeyCopySearch> key_search;
  if (kept.private_key) key_search.emplace(*kept.private_key);
  // Shared by all three branches, so the digest covers the same bytes however the content is kept.
  const PieceObserver observe = [&](std::string_view piece) {
    digest.update(piece);
    if (key_search) key_search->observe(piece);
  };
  // The path has moved out of `found`, so failure messages below must use file.path, not
  // found.path.
  PackageFile file{std::move(found.path), {}, {}, 0, false};
  auto failure = [&file](const std::string& reason) {
    return packer_failure("failed to read package file {}: {}", display_path(file.path), reason);
  };
  if (kept.archive) {
    const UstarWriter::DataSource read_into_archive = [&](PageAlignedBytes& buffer) -> std::expected<void, std::string> {
      return append_regular_file(opened->get(), buffer, observe);
    };
    // The returned view is the stored entry; its length is the file's size, and assigning it to
    // `bytes` copies it into the PackageFile.
    std::expected<std::string_view, std::string> stored = kept.archive->add(file.path, read_into_archive);
    if (!stored) return failure(stored.error());
    file.size = stored->size();
    if (keep_content) file.bytes = *stored;
  } else if (keep_content) {
    std::expected<std::string, std::string> content = read_regular_file(opened->get(), observe);
    if (!content) return failure(content.error());
    file.size = content->size();
    file.bytes = *std::move(content);
  } else {
    std::expected<std::uint64_t, std::string> size = scan_regular_file(opened->get(), observe);
    if (!size) return failure(size.error());
    file.size = *size;
  }
  // Taken only after the whole file has passed through the observer, so it is the digest of the
  // complete content.
  file.blake3 = digest.text();
  // False whenever no key was given, since key_search is then empty.
  file.holds_private_key = key_search && key_search->found();
  return file;
}

// The pipeline document that the template names, the one file whose content validation reads,
// found as validation finds it (an entrypoint may be written as an object or as an array). A
// template that does not read as a manifest fails validation whatever the files hold.
std::optional<std::string> pipeline_path(nlohmann::json manifest) {
  if (!manifest.is_object()) return std::nullopt;
  // The template's own `files` list, whatever it holds, is replaced by an empty one so that only
  // the entrypoint decides. The manifest is a copy, so the caller's template is untouched.
  manifest["files"] = nlohmann::json::array();
  support::json::Result<plugins::AiPluginManifest> read = plugins::plugin_manifest_from_value(manifest);
  return read ? read->entrypoint.pipeline : std::nullopt;
}

// Looks up the first file whose path equals the entrypoint's. A file the walk left out, such as
// one under a top-level src, is never found. Parsing reads `bytes`, which render keeps for this
// path in every rendering.
PackerResult<void> validate_pipeline(const plugins::AiPluginEntrypoint& entrypoint,
                                     const std::vector<PackageFile>& files) {
  if (!entrypoint.pipeline) return packer_failure("pipeline plugin entrypoint must reference a pipeline JSON file");
  const std::string& pipeline = *entrypoint.pipeline;
  const auto file = std::ranges::find(files, pipeline, &PackageFile::path);
  if (file == files.end()) return packer_failure("pipeline file {} is not included in plugin files", display_path(pipeline));
  if (auto parsed = plugins::parse_pipeline_document(file->bytes); !parsed) {
    return packer_failure("pipeline file {} is invalid: {}", display_path(pipeline), parsed.error());
  }
  return {};
}

// Order matters: the template is read and parsed before the folder is opened, and the object check
// comes only after every file is read. A JSON array template therefore fails only after the walk.
PackerResult<RenderedPackage> render(const fs::path& root, std::string_view template_name,
                                     const std::optional<std::string>& template_text, KeptContent kept) {
  RenderedPackage rendered;
  if (template_text) {
    rendered.template_text = *template_text;
  } else {
    PackerResult<std::string> read = read_template(root / template_name);
    if (!read) return std::unexpected(std::move(read.error()));
    rendered.template_text = *std::move(read);
  }
  PackerResult<nlohmann::json> manifest = parse_template(rendered.template_text);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  // O_DIRECTORY makes the open fail when the root is not a folder; the descriptor then anchors
  // every later open of a found file.
  FileDescriptor root_folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_folder.is_open()) {
    // Saved at once, before any other call can overwrite errno.
    const int error = errno;
    return packer_failure("failed to read {}: {}", display_path(root), support::io::system_error_text(error));
  }
  PackerResult<FoundFiles> found = collect_package_files(root, root_folder, template_name);
  if (!found) return std::unexpected(std::move(found.error()));

  // Worked out once from the parsed template; nullopt when the template does not read as a
  // manifest, leaving only kept.all to keep contents.
  const std::optional<std::string> pipeline = pipeline_path(*manifest);
  nlohmann::json entries = nlohmann::json::array();
  // Each FoundFile is moved out, but found->folders stays intact for open_found_file, which still
  // needs it.
  for (FoundFile& found_file : found->files) {
    // Validation reads the pipeline document, whatever else is kept.
    const bool keep_content = kept.all || found_file.path == pipeline;
    PackerResult<PackageFile> file =
        read_package_file(root_folder, *found, std::move(found_file), keep_content, kept);
    if (!file) return std::unexpected(std::move(file.error()));
    // One entry per file in walk order, which is byte order of package path.
    entries.push_back({{"blake3", file->blake3}, {"path", file->path}, {"size", file->size}});
    rendered.files.push_back(*std::move(file));
  }

  // A null template becomes an empty object, so it fails in validation as a missing field rather
  // than as a wrong type.
  if (manifest->is_null()) *manifest = nlohmann::json::object();
  if (!manifest->is_object()) {
    return packer_failure("manifest template must be a JSON object, not {}", manifest->type_name());
  }
  (*manifest)["files"] = std::move(entries);
  if (auto valid = validate_rendered_manifest(*manifest, rendered.files); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  rendered.manifest = *std::move(manifest);
  return rendered;
}

}  // namespace

// The requirement string is parsed as a version requirement only to reject it when it does not
// parse; the result is discarded.
PackerResult<void> validate_rendered_manifest(const nlohmann::json& manifest, const std::vector<PackageFile>& files) {
  support::json::Result<plugins::AiPluginManifest> read = plugins::plugin_manifest_from_value(manifest);
  if (!read) return packer_failure("plugin manifest is invalid: {}", read.error());
  const std::string& requirement = read->requirements.tovik;
  if (auto parsed = support::semver::VersionReq::parse(requirement); !parsed) {
    return packer_failure("plugin manifest requirements.tovik is invalid ({}): {}", requirement, parsed.error());
  }
  switch (read->kind) {
    case plugins::AiPluginKind::Pipeline:
      return validate_pipeline(read->entrypoint, files);
    case plugins::AiPluginKind::Wasm:
      if (read->entrypoint.pipeline) return packer_failure("wasm plugin must not declare a pipeline entrypoint");
      return {};
  }
  // Reached only for a kind value outside the two listed cases.
  return {};
}

PackerResult<RenderedPackage> render_package(const fs::path& root, std::string_view template_name) {
  // Every file's content is kept in its PackageFile.
  return render(root, template_name, std::nullopt, {.all = true});
}

PackerResult<RenderedPackage> render_manifest(const fs::path& root, std::string_view template_name) {
  // All fields left at their defaults: no content is kept save the pipeline document's, no
  // archive, no key search.
  return render(root, template_name, std::nullopt, {});
}

PackerResult<RenderedPackage> render_into_archive(const fs::path& root, std::string_view template_name,
                                                  const std::optional<std::string>& template_text,
                                                  UstarWriter& archive, const PrivateKeyForms* private_key) {
  // `all` stays false, so only the pipeline document's bytes are kept beside the archive copy.
  return render(root, template_name, template_text, {.archive = &archive, .private_key = private_key});
}

}  // namespace bundra
