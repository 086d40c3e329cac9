// A fake /proc and /sys/fs/cgroup for tests: a scratch folder that holds only the files a case
// writes, removed with everything in it, and a kernel that answers no sysinfo(2) unless the case
// gives one, so that no reader ever falls back on the host's own figures.
#pragma once

#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "system-limits/system_roots.hpp"

namespace system_limits::testing {

class FakeSystemTree {
 public:
  FakeSystemTree() {
    static std::atomic<int> made{0};
    root_ = std::filesystem::temp_directory_path() /
            ("fake-system-tree." + std::to_string(getpid()) + "." + std::to_string(made++));
    std::filesystem::create_directories(root_);
  }
  FakeSystemTree(const FakeSystemTree&) = delete;
  FakeSystemTree& operator=(const FakeSystemTree&) = delete;
  ~FakeSystemTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Writes `text` to a path relative to the tree's root ("proc/meminfo"), making its folders.
  void write(std::string_view relative, std::string_view text) const {
    const std::filesystem::path file = root_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // The kernel's memory figures for a reader shown no proc/meminfo.
  void kernel_answers(int (*ask_sysinfo)(struct sysinfo* info)) { ask_sysinfo_ = ask_sysinfo; }

  SystemRoots roots() const { return SystemRoots{.root = root_, .ask_sysinfo = ask_sysinfo_}; }

 private:
  static int no_answer(struct sysinfo*) {
    errno = ENOSYS;
    return -1;
  }

  std::filesystem::path root_;
  int (*ask_sysinfo_)(struct sysinfo* info) = no_answer;
};

}  // namespace system_limits::testing
