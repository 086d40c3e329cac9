#pragma once

#include <string_view>

// The JSON texts of the two plugins that the program carries, read afresh by every set-up.
namespace plugins {

std::string_view builtin_audit_manifest_text();
std::string_view builtin_systems_manifest_text();
std::string_view builtin_systems_pipeline_text();

}  // namespace plugins
