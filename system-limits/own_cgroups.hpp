// The process's own groups in the cgroup hierarchies, found where this process sees them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "system-limits/cgroup_files.hpp"
#include "system-limits/cgroup_mounts.hpp"
#include "system-limits/system_roots.hpp"

namespace system_limits {

class OwnCgroups {
 public:
  // Reads <proc>/self/cgroup; the mount table is read later, and only if a group needs it.
  explicit OwnCgroups(const SystemRoots& roots);

  // Whether the process has a group in the hierarchy.
  bool in(Hierarchy hierarchy) const { return groups_.in(hierarchy).has_value(); }

  // The smallest limit from the process's group up to the top of the hierarchy as mounted here;
  // nothing when the process has no group there or no level sets a limit.
  std::optional<std::uint64_t> tightest(Hierarchy hierarchy, const GroupLimit& limit_in);

 private:
  // The folder a hierarchy is mounted on, and the group's path below that mount's own root.
  struct Place {
    std::filesystem::path mount;
    std::string group;
  };
  Place place_of(Hierarchy hierarchy, const std::string& group);

  SystemRoots roots_;
  ProcessGroups groups_;
  std::optional<std::vector<CgroupMount>> mounts_;  // read on first need
};

}  // namespace system_limits
