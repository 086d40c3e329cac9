#include "system-limits/own_cgroups.hpp"

#include <unistd.h>

#include <string_view>

namespace system_limits {
namespace {

// Where systemd and most distributions mount the hierarchies.
std::filesystem::path usual_mount(Hierarchy hierarchy) {
  switch (hierarchy) {
    case Hierarchy::MemoryV1: return "sys/fs/cgroup/memory";
    case Hierarchy::CpuV1: return "sys/fs/cgroup/cpu";
    case Hierarchy::Unified: break;
  }
  return "sys/fs/cgroup";
}

// Every group folder, the top one included, holds cgroup.procs.
bool is_group_folder(const std::filesystem::path& folder) {
  return access((folder / "cgroup.procs").c_str(), F_OK) == 0;
}

// `group` seen from a mount of the group `root`: "/" for the root itself, nothing when the group
// is not below it.
std::optional<std::string> group_below(std::string_view root, std::string_view group) {
  if (root == "/") return std::string(group);
  if (group == root) return "/";
  if (group.starts_with(root) && group.substr(root.size()).starts_with('/')) {
    return std::string(group.substr(root.size()));
  }
  return std::nullopt;
}

}  // namespace

OwnCgroups::OwnCgroups(const SystemRoots& roots) : roots_(roots), groups_(read_process_groups(roots.proc())) {}

OwnCgroups::Place OwnCgroups::place_of(Hierarchy hierarchy, const std::string& group) {
  // A group already at the usual place spares reading the mount table, which matters for the
  // processor count: that is read at every start of the program.
  const std::filesystem::path usual = roots_.root / usual_mount(hierarchy);
  if (is_group_folder(usual / std::filesystem::path(group).relative_path())) return {usual, group};
  if (!mounts_) mounts_ = read_cgroup_mounts(roots_.proc());
  const CgroupMount* first = nullptr;
  for (const CgroupMount& mount : *mounts_) {
    if (mount.hierarchy != hierarchy) continue;
    if (std::optional<std::string> below = group_below(mount.root, group)) {
      return {roots_.below_root(mount.point), std::move(*below)};
    }
    if (first == nullptr) first = &mount;
  }
  // A group outside every mount's root, or no mount listed: the whole path is walked from the
  // mount, passing over the levels that are not there.
  return {first != nullptr ? roots_.below_root(first->point) : usual, group};
}

std::optional<std::uint64_t> OwnCgroups::tightest(Hierarchy hierarchy, const GroupLimit& limit_in) {
  const std::optional<std::string>& group = groups_.in(hierarchy);
  if (!group) return std::nullopt;
  const Place place = place_of(hierarchy, *group);
  return tightest_along(place.mount, place.group, limit_in);
}

}  // namespace system_limits
