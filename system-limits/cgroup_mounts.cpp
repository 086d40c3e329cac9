#include "system-limits/cgroup_mounts.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <system_error>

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

// One line of the table, whatever its file system: the cgroup mounts can be hidden by any other.
struct Mount {
  std::uint64_t id = 0;
  std::uint64_t parent = 0;
  std::string root;
  std::string point;
  std::vector<Hierarchy> hierarchies;  // none for a mount of no cgroup hierarchy read here
};

// "36 25 0:31 / /sys/fs/cgroup/memory rw,nosuid shared:14 - cgroup cgroup rw,memory": mount and
// parent ids, device, root, mount point, options and optional fields, then after a lone "-" the
// file system's type, source and own options. No field holds a plain space.
std::optional<Mount> parse_mount(std::string_view line) {
  const std::size_t separator = line.find(" - ");
  if (separator == std::string_view::npos) return std::nullopt;
  std::string_view fields = line.substr(0, separator);
  const std::optional<std::uint64_t> id = parse_count(next_field(fields));
  const std::optional<std::uint64_t> parent = parse_count(next_field(fields));
  if (!id || !parent) return std::nullopt;
  next_field(fields);
  Mount mount{*id, *parent, unescaped(next_field(fields)), unescaped(next_field(fields)), {}};
  std::string_view file_system = line.substr(separator + 3);
  const std::string_view type = next_field(file_system);
  next_field(file_system);
  const std::string_view options = next_field(file_system);
  if (type == "cgroup2") mount.hierarchies.push_back(Hierarchy::Unified);
  if (type == "cgroup" && lists_item(options, "memory")) mount.hierarchies.push_back(Hierarchy::MemoryV1);
  if (type == "cgroup" && lists_item(options, "cpu")) mount.hierarchies.push_back(Hierarchy::CpuV1);
  return mount;
}

// Whether `folder` lies above `path`: "/sys" above "/sys/fs/cgroup", "/" above every other path.
bool above(std::string_view folder, std::string_view path) {
  if (folder == path || !path.starts_with(folder)) return false;
  return folder.ends_with('/') || path[folder.size()] == '/';
}

// Which mounts path lookup reaches at their points, from the table alone. Lookup enters a mount
// unless one on the same parent lies at a folder above its point (mounted over it later) or at the
// same point and listed after it; it then shows the mount's folders unless a mount sits on top of it
// at the same point. A mount is reached when lookup enters it and shows it, after entering each
// mount it hangs from and being shown the folders down to its point; a parent the table does not
// list is the root of what the process sees.
class MountTree {
 public:
  explicit MountTree(std::vector<Mount> mounts) : mounts_(std::move(mounts)) {}

  const std::vector<Mount>& mounts() const { return mounts_; }

  bool reached(std::size_t index) const {
    bool shown = true;  // whether lookup must see this mount's folders, not one on top of it
    // No kernel writes a loop of parents; one is cut after as many steps as there are mounts.
    for (std::size_t steps = 0; steps <= mounts_.size(); ++steps) {
      const Mount& mount = mounts_[index];
      if (passed_over(index) || (shown && covered(mount))) return false;
      const std::optional<std::size_t> parent = index_of(mount.parent);
      if (!parent || *parent == index) return true;
      shown = mounts_[*parent].point != mount.point;  // one stacked on its parent only needs it entered
      index = *parent;
    }
    return false;
  }

 private:
  bool passed_over(std::size_t index) const {
    const Mount& mount = mounts_[index];
    for (std::size_t other = 0; other < mounts_.size(); ++other) {
      const Mount& over = mounts_[other];
      if (other != index && over.parent == mount.parent &&
          (above(over.point, mount.point) || (over.point == mount.point && other > index))) {
        return true;
      }
    }
    return false;
  }

  bool covered(const Mount& mount) const {
    return std::ranges::any_of(mounts_, [&mount](const Mount& over) {
      return &over != &mount && over.parent == mount.id && over.point == mount.point;
    });
  }

  std::optional<std::size_t> index_of(std::uint64_t id) const {
    for (std::size_t i = 0; i < mounts_.size(); ++i) {
      if (mounts_[i].id == id) return i;
    }
    return std::nullopt;
  }

  std::vector<Mount> mounts_;
};

}  // namespace

std::optional<std::vector<CgroupMount>> read_cgroup_mounts(const SystemRoots& roots) {
  const std::optional<std::string> table = read_small_file(roots.proc() / "self" / "mountinfo");
  if (!table) return std::nullopt;
  std::vector<Mount> lines;
  for_each_line(*table, [&lines](std::string_view line) {
    if (std::optional<Mount> mount = parse_mount(line)) lines.push_back(std::move(*mount));
  });
  const MountTree tree(std::move(lines));
  std::vector<CgroupMount> mounts;
  for (std::size_t i = 0; i < tree.mounts().size(); ++i) {
    const Mount& mount = tree.mounts()[i];
    if (mount.hierarchies.empty() || !tree.reached(i)) continue;
    // A point that is gone (a folder removed, or outside the root) cannot be read.
    std::error_code error;
    if (!std::filesystem::is_directory(roots.below_root(mount.point), error)) continue;
    for (const Hierarchy hierarchy : mount.hierarchies) mounts.push_back({hierarchy, mount.root, mount.point});
  }
  return mounts;
}

}  // namespace system_limits
