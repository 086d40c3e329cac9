/*
 * Renders a path for messages by escaping its native bytes for terminal display.
 */
#include "bundra/display_path.hpp"

#include "support/text/terminal_text.hpp"

namespace bundra {

std::string display_path(const std::filesystem::path& path) { return support::text::escape_for_terminal(path.native()); }

}  // namespace bundra
