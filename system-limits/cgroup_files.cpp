#include "system-limits/cgroup_files.hpp"

#include <charconv>
#include <fstream>
#include <vector>

namespace system_limits {
namespace {

bool lists_controller(std::string_view controllers, std::string_view wanted) {
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == wanted) return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

ProcessGroups read_process_groups(const std::filesystem::path& proc) {
  ProcessGroups groups;
  std::ifstream file(proc / "self" / "cgroup");
  std::string line;
  // Each line is "hierarchy:controllers:path"; the unified hierarchy is "0::path".
  while (std::getline(file, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (line.starts_with("0::")) groups.unified = path;
    if (lists_controller(controllers, "memory")) groups.memory_v1 = path;
    if (lists_controller(controllers, "cpu")) groups.cpu_v1 = path;
  }
  return groups;
}

std::optional<std::uint64_t> tightest_along(const std::filesystem::path& mount, const std::string& group,
                                            const GroupLimit& limit_in) {
  std::optional<std::uint64_t> tightest;
  std::filesystem::path level = std::filesystem::path(group).relative_path();
  while (true) {
    const std::optional<std::uint64_t> limit = limit_in(mount / level);
    if (limit && (!tightest || *limit < *tightest)) tightest = limit;
    if (level.empty()) break;
    level = level.parent_path();
  }
  return tightest;
}

std::optional<std::string> read_first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace system_limits
