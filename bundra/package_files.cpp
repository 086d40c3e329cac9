#include "bundra/package_files.hpp"

#include <algorithm>
#include <optional>
#include <ranges>
#include <system_error>

#include "bundra/file_io.hpp"
#include "support/text/utf8.hpp"

namespace bundra {
namespace {

namespace fs = std::filesystem;

template <std::size_t N>
bool is_listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// The path's elements the way they compare: no empty elements (doubled or trailing '/') and
// no "." except a leading one.
std::vector<fs::path> comparable_elements(const fs::path& path) {
  std::vector<fs::path> elements;
  for (const fs::path& element : path) {
    if (element.empty()) continue;
    if (element == "." && !elements.empty()) continue;
    elements.push_back(element);
  }
  return elements;
}

// The elements of `path` that follow `prefix`, when `path` begins with it.
std::optional<std::vector<fs::path>> strip_prefix(const fs::path& path, const fs::path& prefix) {
  std::vector<fs::path> elements = comparable_elements(path);
  const std::vector<fs::path> leading = comparable_elements(prefix);
  if (leading.size() > elements.size() || !std::ranges::equal(leading, elements | std::views::take(leading.size()))) {
    return std::nullopt;
  }
  elements.erase(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(leading.size()));
  return elements;
}

// Lossy UTF-8 with '\' read as a separator, so that a path text never holds a backslash.
std::string path_text(std::string_view bytes) {
  std::string text = support::text::decode_utf8_lossy(bytes);
  std::ranges::replace(text, '\\', '/');
  return text;
}

// What the exclusion rules look at: the relative path's normal segments that are valid UTF-8.
std::vector<std::string_view> rule_segments(const std::vector<fs::path>& relative) {
  std::vector<std::string_view> segments;
  for (const fs::path& element : relative) {
    const std::string& name = element.native();
    if (name == "." || name == ".." || name == "/") continue;
    if (support::text::is_valid_utf8(name)) segments.push_back(name);
  }
  return segments;
}

bool is_excluded(const std::vector<std::string_view>& segments) {
  if (std::ranges::any_of(segments, [](std::string_view name) { return is_listed(EXCLUDED_COMPONENT_NAMES, name); })) {
    return true;
  }
  return is_listed(EXCLUDED_FIRST_COMPONENTS, segments.front());
}

}  // namespace

PackerResult<void> collect_package_files(const fs::path& root, const fs::path& folder, std::vector<std::string>& paths,
                                         std::string_view template_name) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return packer_failure("failed to read {}: {}", display_path(folder), error.message());
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    const fs::path& entry_path = entries->path();
    const fs::file_status status = entries->symlink_status(error);
    if (error) return packer_failure("failed to inspect {}: {}", display_path(entry_path), error.message());

    const std::optional<std::vector<fs::path>> relative = strip_prefix(entry_path, root);
    if (!relative) return packer_failure("failed to normalize {}: prefix not found", display_path(entry_path));
    const std::vector<std::string_view> segments = rule_segments(*relative);
    if (segments.empty() || is_excluded(segments)) continue;

    std::string relative_bytes;
    for (const fs::path& element : *relative) {
      if (!relative_bytes.empty()) relative_bytes += '/';
      relative_bytes += element.native();
    }
    std::string text = path_text(relative_bytes);
    if (text == path_text(template_name)) continue;
    if (segments.size() == 1 && is_listed(EXCLUDED_TOP_LEVEL_FILES, segments.front())) continue;

    if (fs::is_regular_file(status)) {
      if (auto checked = check_package_path(text); !checked) return checked;
      paths.push_back(std::move(text));
    } else if (fs::is_directory(status)) {
      if (auto walked = collect_package_files(root, entry_path, paths, template_name); !walked) return walked;
    }
  }
  if (error) return packer_failure("failed to read {} entry: {}", display_path(folder), error.message());
  return {};
}

PackerResult<void> check_package_path(std::string_view path) {
  if (path.starts_with('/')) return packer_failure("package path must be relative: {}", path);
  bool first = true;
  for (auto part : path | std::views::split('/')) {
    const std::string_view segment(part.begin(), part.end());
    if (segment.empty()) continue;
    if (segment == ".." || (segment == "." && first)) return packer_failure("unsafe package path: {}", path);
    first = false;
  }
  return {};
}

}  // namespace bundra
