#include "bundra/package_archive.hpp"

#include "bundra/file_io.hpp"
#include "bundra/json_match.hpp"
#include "bundra/package_constants.hpp"
#include "bundra/package_render.hpp"
#include "bundra/ustar.hpp"
#include "signed-docs/crypto_doc.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

PackerResult<void> check_signed_manifest(const std::string& signed_manifest, const nlohmann::json& rendered) {
  std::expected<signed_docs::CryptoDoc, support::json::Error> document = signed_docs::parse_crypto_doc(signed_manifest);
  if (!document) return packer_failure("signed zpk.json is not valid CryptoDoc JSON: {}", document.error());
  if (document->schema != PLUGIN_DOCUMENT_TYPE) {
    return packer_failure("signed zpk.json must use schema {}, got {}", PLUGIN_DOCUMENT_TYPE, document->schema);
  }
  if (!json_values_match(document->payload, rendered)) {
    return packer_failure("signed zpk.json payload does not match the rendered plugin manifest");
  }
  return {};
}

PackerResult<void> create_parent_folder(const fs::path& output) {
  const fs::path parent = output.parent_path();
  if (parent.empty()) return {};
  if (auto created = create_folder_chain(parent); !created) {
    return packer_failure("failed to create {}: {}", display_path(parent), created.error());
  }
  return {};
}

}  // namespace

PackerResult<PackOutput> pack(PackRequest request) {
  if (!request.signed_manifest) return packer_failure("developer-signed zpk.json is required");
  PackerResult<RenderedPackage> rendered = render_package(request.root, request.template_name);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  if (auto checked = check_signed_manifest(*request.signed_manifest, rendered->manifest); !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  std::vector<TarEntry> entries{{SIGNED_MANIFEST_NAME, *request.signed_manifest}};
  PackOutput output{request.output, std::string(SIGNED_MANIFEST_NAME), {}};
  for (const PackageFile& file : rendered->files) {
    entries.push_back({file.path, file.bytes});
    output.files.push_back({file.path, file.blake3, file.size});
  }

  if (auto created = create_parent_folder(request.output); !created) return std::unexpected(std::move(created.error()));
  std::expected<std::string, std::string> archive = build_ustar_archive(entries);
  if (!archive) return packer_failure("failed to build inner ZPK archive: {}", archive.error());
  if (auto written = replace_file_bytes(request.output, *archive); !written) {
    return packer_failure("failed to write {}: {}", display_path(request.output), written.error());
  }
  return output;
}

}  // namespace bundra
