#include "system-limits/own_cgroups.hpp"

#include <string_view>
#include <utility>

namespace system_limits {
namespace {

// Where systemd and most distributions mount the hierarchies: a guess, for a process that is
// shown no mount table.
std::filesystem::path usual_mount(Hierarchy hierarchy) {
  switch (hierarchy) {
    case Hierarchy::MemoryV1: return "sys/fs/cgroup/memory";
    case Hierarchy::CpuV1: return "sys/fs/cgroup/cpu";
    case Hierarchy::Unified: break;
  }
  return "sys/fs/cgroup";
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

OwnCgroups::OwnCgroups(const SystemRoots& roots)
    : roots_(roots), groups_(read_process_groups(roots.proc())), mounts_(read_cgroup_mounts(roots)) {}

Hierarchy OwnCgroups::hierarchy_of(Controller controller) const {
  switch (controller) {
    case Controller::Memory: return groups_.memory_v1 ? Hierarchy::MemoryV1 : Hierarchy::Unified;
    case Controller::Cpu: break;
  }
  return groups_.cpu_v1 ? Hierarchy::CpuV1 : Hierarchy::Unified;
}

// The mount table, not the usual place, says where the group is: a folder of the same path can be
// there and be another group (a container's nested group of its own name, or on a hybrid host a
// v1 hierarchy's folder where the unified one is mounted elsewhere).
std::optional<OwnCgroups::Place> OwnCgroups::place_of(Hierarchy hierarchy, const std::string& group) const {
  if (!mounts_) return Place{roots_.root / usual_mount(hierarchy), group};
  const CgroupMount* first = nullptr;
  for (const CgroupMount& mount : *mounts_) {
    if (mount.hierarchy != hierarchy) continue;
    if (std::optional<std::string> below = group_below(mount.root, group)) {
      return Place{roots_.below_root(mount.point), std::move(*below)};
    }
    if (first == nullptr) first = &mount;
  }
  if (first == nullptr) return std::nullopt;
  // A group outside every mount's root: the whole path is walked from the mount, passing over the
  // levels that are not there.
  return Place{roots_.below_root(first->point), group};
}

std::optional<std::uint64_t> OwnCgroups::tightest(Hierarchy hierarchy, const GroupLimit& limit_in) const {
  const std::optional<std::string>& group = groups_.in(hierarchy);
  if (!group) return std::nullopt;
  const std::optional<Place> place = place_of(hierarchy, *group);
  if (!place) return std::nullopt;
  return tightest_along(place->mount, place->group, limit_in);
}

}  // namespace system_limits
