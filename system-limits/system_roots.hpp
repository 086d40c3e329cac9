// Where the kernel shows a process its limits: /proc and the cgroup hierarchies, below the root
// of the file system. Every reader takes the roots, so that a test can hand it a fake tree.
#pragma once

#include <filesystem>

namespace system_limits {

struct SystemRoots {
  // "/" on the machine itself; a scratch folder holding proc/ and sys/ in a test.
  std::filesystem::path root = "/";

  std::filesystem::path proc() const { return root / "proc"; }

  // A path as the process's own mount table names it ("/sys/fs/cgroup/unified"), below the root.
  std::filesystem::path below_root(const std::filesystem::path& path) const { return root / path.relative_path(); }

  bool operator==(const SystemRoots&) const = default;
};

}  // namespace system_limits
