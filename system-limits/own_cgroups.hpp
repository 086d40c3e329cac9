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

// The controllers whose limits are read here.
enum class Controller { Memory, Cpu };

class OwnCgroups {
 public:
  // Reads <proc>/self/cgroup and <proc>/self/mountinfo.
  explicit OwnCgroups(const SystemRoots& roots);

  // The hierarchy that holds the controller for this process. A controller belongs to one
  // hierarchy only: to a v1 one when <proc>/self/cgroup lists it on a v1 line, else to the
  // unified one.
  Hierarchy hierarchy_of(Controller controller) const;

  // The smallest limit from the process's group up to the top of the hierarchy as mounted here;
  // nothing when the process has no group there, the hierarchy is not mounted where it can see
  // it, or no level sets a limit.
  std::optional<std::uint64_t> tightest(Hierarchy hierarchy, const GroupLimit& limit_in) const;

 private:
  // The folder a hierarchy is mounted on, and the group's path below that mount's own root.
  struct Place {
    std::filesystem::path mount;
    std::string group;
  };
  std::optional<Place> place_of(Hierarchy hierarchy, const std::string& group) const;

  SystemRoots roots_;
  ProcessGroups groups_;
  std::optional<std::vector<CgroupMount>> mounts_;  // nothing when the mount table cannot be read
};

}  // namespace system_limits
