// Whole-file reads and writes with the operating system's own error texts, and paths shown as
// text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bundra {

// The system's description of an errno value ("No such file or directory").
std::string system_error_text(int error_number);

// The path's bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The whole content as raw bytes; the failure is the system's error text.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// Creates the folder and its missing ancestors (0777 before the umask); existing folders are fine.
// The failure is the system's error text of the folder that could not be made.
std::expected<void, std::string> create_folder_chain(const std::filesystem::path& folder);

// Creates or truncates the file and writes all of `bytes`; the failure is the system's error text.
std::expected<void, std::string> write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace bundra
