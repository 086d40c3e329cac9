// Which files of a plugin's source folder go into its package: a walk of the folder that leaves
// out build and repository clutter, and the rule that keeps package paths inside the package.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bundra/packer_error.hpp"

namespace bundra {

// Left out at any depth, with everything below them.
inline constexpr std::array<std::string_view, 3> EXCLUDED_COMPONENT_NAMES = {"dist", ".git", "target"};
// Left out directly in the root only, with everything below them.
inline constexpr std::array<std::string_view, 2> EXCLUDED_FIRST_COMPONENTS = {"src", "tests"};
// Left out directly in the root only, whether file or folder.
inline constexpr std::array<std::string_view, 6> EXCLUDED_TOP_LEVEL_FILES = {
    "Makefile", "zpk.json", "README.md", ".gitignore", "Cargo.lock", "Cargo.toml"};

// Appends the root-relative path text ('/'-separated) of every kept regular file below `folder`,
// in the order the system lists them. Symbolic links and special files are never followed or
// kept; the root's own template is left out.
PackerResult<void> collect_package_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                                         std::vector<std::string>& paths, std::string_view template_name);

// Refuses a path that begins with '/', or whose first segment is "." or any segment "..".
PackerResult<void> check_package_path(std::string_view path);

}  // namespace bundra
