// Where the cgroup hierarchies are mounted, from the process's own mount table.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "system-limits/system_roots.hpp"

namespace system_limits {

// The hierarchies whose limits matter here: the unified (v2) one, and the v1 memory and cpu ones.
enum class Hierarchy { Unified, MemoryV1, CpuV1 };

// One mount of a hierarchy: the folder it is mounted on, and the group of the hierarchy that the
// folder shows, "/" for the whole hierarchy (in a container often the container's own group).
struct CgroupMount {
  Hierarchy hierarchy;
  std::string root;
  std::string point;
  bool operator==(const CgroupMount&) const = default;
};

// The cgroup mounts listed in <proc>/self/mountinfo that the process can reach at their mount point,
// in the table's order; nothing when the table cannot be read, which is not the same as a table that
// lists no cgroup mount. Where several mounts share a point, the one on top is seen; a mount hidden
// under another (at its point or at a folder above it), or whose point is no folder below the root,
// is left out.
std::optional<std::vector<CgroupMount>> read_cgroup_mounts(const SystemRoots& roots);

}  // namespace system_limits
