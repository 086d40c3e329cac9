// How the packer's messages show a path or a file name.
#pragma once

#include <filesystem>
#include <string>

namespace bundra {

// The path's bytes as UTF-8, invalid sequences as U+FFFD, with whatever could act on a terminal
// escaped (support::text::escape_for_terminal): names come from whoever made the folder, the
// manifest or the command line, and every message that shows one goes through here. A package
// path text converts to a path on the way.
std::string display_path(const std::filesystem::path& path);

}  // namespace bundra
