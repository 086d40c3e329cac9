// A fake /proc and /sys/fs/cgroup for tests: a scratch folder that holds only the files a case
// writes, removed with everything in it.
#pragma once

#include <unistd.h>

#include <atomic>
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

  SystemRoots roots() const { return SystemRoots{.root = root_}; }

 private:
  std::filesystem::path root_;
};

}  // namespace system_limits::testing
