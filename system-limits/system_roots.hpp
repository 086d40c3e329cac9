// Where the kernel shows a process its limits: /proc and the cgroup hierarchies. Every reader
// takes these roots, so that a test can hand it a fake tree.
#pragma once

#include <filesystem>

namespace system_limits {

struct SystemRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path cgroup = "/sys/fs/cgroup";             // the unified (v2) hierarchy
  std::filesystem::path memory_v1 = "/sys/fs/cgroup/memory";   // the v1 memory controller
  std::filesystem::path cpu_v1 = "/sys/fs/cgroup/cpu";         // the v1 cpu controller

  // The same layout below another root (a fake tree, or a container's root seen from outside).
  static SystemRoots below(const std::filesystem::path& root);

  bool operator==(const SystemRoots&) const = default;
};

}  // namespace system_limits
