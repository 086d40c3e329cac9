// Names shared by the steps of a packer run.
#pragma once

#include <string_view>

namespace bundra {

// The manifest template inside a plugin's source folder.
inline constexpr std::string_view TEMPLATE_FILE_NAME = "zpk.template.json";
// The first entry of every package: the developer-signed manifest.
inline constexpr std::string_view SIGNED_MANIFEST_NAME = "zpk.json";
// The document type of the signed manifest.
inline constexpr std::string_view PLUGIN_DOCUMENT_TYPE = "ai.plugin.v1";

}  // namespace bundra
