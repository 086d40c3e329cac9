// The developer-sign run: render the plugin folder, load and cross-check the developer's key
// pair, sign the manifest as a CryptoDoc, pack the archive and print the JSON summary.
#pragma once

#include <string_view>

#include "bundra/packer_cli.hpp"
#include "bundra/packer_error.hpp"
#include "signed-docs/payload_limits.hpp"

namespace bundra {

// The default package goes to "{root}/dist/{plugin id}.zpk".
inline constexpr std::string_view DEFAULT_OUTPUT_DIR = "dist";
inline constexpr std::string_view PACKAGE_EXTENSION = "zpk";

inline constexpr signed_docs::PayloadLimits PACKAGE_PAYLOAD_LIMITS{
    .max_bytes = 262144, .max_depth = 16, .max_string_bytes = 65536, .max_key_bytes = 128};

// Signed and verified to prove that the two key files hold one pair; never stored or shown.
inline constexpr std::string_view KEY_MATCH_PROBE = "bundra developer key-pair probe";
static_assert(KEY_MATCH_PROBE.size() == 31);

// Prints the progress of its three steps on standard error and, on success, the summary on
// standard output. The error is the whole message that follows "bundra: ".
PackerResult<void> run_developer_sign(const DeveloperSignArgs& args);

}  // namespace bundra
