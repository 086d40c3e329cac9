/*
 * Builds a SystemRoots whose /proc and cgroup folders all lie below one given root folder instead
 * of the machine's own.
 */
#include "system-limits/system_roots.hpp"

namespace system_limits {

SystemRoots SystemRoots::below(const std::filesystem::path& root) {
  return SystemRoots{.proc = root / "proc",
                     .cgroup = root / "sys/fs/cgroup",
                     .memory_v1 = root / "sys/fs/cgroup/memory",
                     .cpu_v1 = root / "sys/fs/cgroup/cpu"};
}

}  // namespace system_limits
