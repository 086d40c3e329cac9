// Where the kernel shows a process its limits: /proc and the cgroup hierarchies, below the root
// of the file system, and sysinfo(2). Every reader takes the roots, so that a test can hand it a
// fake tree and a kernel of fixed figures.
#pragma once

#include <sys/sysinfo.h>

#include <filesystem>

namespace system_limits {

struct SystemRoots {
  // "/" on the machine itself; a scratch folder holding proc/ and sys/ in a test.
  std::filesystem::path root = "/";

  // How the kernel's own memory figures are asked, for a process shown no /proc: sysinfo(2) on
  // the machine itself.
  int (*ask_sysinfo)(struct sysinfo* info) = ::sysinfo;

  std::filesystem::path proc() const { return root / "proc"; }

  // A path as the process's own mount table names it ("/sys/fs/cgroup/unified"), below the root.
  std::filesystem::path below_root(const std::filesystem::path& path) const { return root / path.relative_path(); }

  bool operator==(const SystemRoots&) const = default;
};

}  // namespace system_limits
