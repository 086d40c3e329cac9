// Which files of a plugin's source folder go into its package: a walk of the folder that leaves
// out build and repository clutter, and the rule that keeps package paths inside the package.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bundra/file_descriptor.hpp"
#include "bundra/packer_error.hpp"

namespace bundra {

// Left out at any depth, with everything below them.
inline constexpr std::array<std::string_view, 3> EXCLUDED_COMPONENT_NAMES = {"dist", ".git", "target"};
// Left out directly in the root only, with everything below them.
inline constexpr std::array<std::string_view, 2> EXCLUDED_FIRST_COMPONENTS = {"src", "tests"};
// Left out directly in the root only, whether file or folder.
inline constexpr std::array<std::string_view, 6> EXCLUDED_TOP_LEVEL_FILES = {
    "Makefile", "zpk.json", "README.md", ".gitignore", "Cargo.lock", "Cargo.toml"};

// A folder the walk listed: its entry name and the folder it is listed in.
struct WalkedFolder {
  std::size_t parent = 0;  // index among the walked folders; the root, first, is its own parent
  std::string name;
};

// A regular file that the walk keeps.
struct FoundFile {
  // Its package path: the root-relative path as UTF-8 (invalid bytes as U+FFFD), '\' read as '/'.
  std::string path;
  // Where the walk met it, exactly as listed, so that it is opened again through the folders the
  // walk listed and not through its package path.
  std::size_t folder = 0;  // index among the walked folders
  std::string name;
};

struct FoundFiles {
  std::vector<FoundFile> files;       // in byte order of package path
  std::vector<WalkedFolder> folders;  // the root first
};

// The kept regular files below the open root folder. A name is judged by its package path,
// component by component: one that reads as an excluded name, or leads through or onto a symbolic
// link, is left out as that entry is. Symbolic links and special files are never followed or
// kept; the root's own template is left out. Two files with one package path fail. The folders
// are walked depth first in the order they list their entries, without recursion and with a
// bounded number of folders open however deep they go. `root` only names the folders in messages.
PackerResult<FoundFiles> collect_package_files(const std::filesystem::path& root, const FileDescriptor& root_folder,
                                               std::string_view template_name);

// Opens a found file through the folders the walk met, following no symbolic link on the way,
// so that a folder changed since the walk cannot lead outside the root. The failure is the
// system's error text.
std::expected<FileDescriptor, std::string> open_found_file(const FileDescriptor& root_folder, const FoundFiles& found,
                                                           const FoundFile& file);

// Refuses a path that begins with '/', whose first segment is "." or any segment "..", or that
// holds an empty segment (a doubled or trailing '/'), which no file name gives.
PackerResult<void> check_package_path(std::string_view path);

}  // namespace bundra
