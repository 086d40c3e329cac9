#include "system-limits/cgroup_mounts.hpp"

#include <string_view>

#include "system-limits/cgroup_files.hpp"

namespace system_limits {
namespace {

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

// The table writes a space, a tab, a line feed and a backslash in a path as \040, \011, \012, \134.
std::string unescaped(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal_digit(field[i + 1]) && is_octal_digit(field[i + 2]) &&
        is_octal_digit(field[i + 3])) {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// The next field of a line, its fields separated by single spaces.
std::string_view next_field(std::string_view& line) {
  const std::size_t end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
  return field;
}

}  // namespace

std::optional<std::vector<CgroupMount>> read_cgroup_mounts(const std::filesystem::path& proc) {
  const std::optional<std::string> table = read_small_file(proc / "self" / "mountinfo");
  if (!table) return std::nullopt;
  std::vector<CgroupMount> mounts;
  // "36 25 0:31 / /sys/fs/cgroup/memory rw,nosuid shared:14 - cgroup cgroup rw,memory": mount and
  // parent ids, device, root, mount point, options and optional fields, then after a lone "-" the
  // file system's type, source and own options. No field holds a plain space.
  for_each_line(*table, [&mounts](std::string_view line) {
    const std::size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) return;
    std::string_view file_system = line.substr(separator + 3);
    const std::string_view type = next_field(file_system);
    next_field(file_system);
    const std::string_view options = next_field(file_system);
    const bool unified = type == "cgroup2";
    const bool memory = type == "cgroup" && lists_item(options, "memory");
    const bool cpu = type == "cgroup" && lists_item(options, "cpu");
    if (!unified && !memory && !cpu) return;
    std::string_view mount = line.substr(0, separator);
    for (int skipped = 0; skipped < 3; ++skipped) next_field(mount);
    const std::string root = unescaped(next_field(mount));
    const std::string point = unescaped(next_field(mount));
    if (unified) mounts.push_back({Hierarchy::Unified, root, point});
    if (memory) mounts.push_back({Hierarchy::MemoryV1, root, point});
    if (cpu) mounts.push_back({Hierarchy::CpuV1, root, point});
  });
  return mounts;
}

}  // namespace system_limits
