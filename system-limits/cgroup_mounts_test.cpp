#include "system-limits/cgroup_mounts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "system-limits/testing/fake_system_tree.hpp"

namespace system_limits {
namespace {

TEST(CgroupMounts, ListsTheUnifiedAndTheV1MemoryAndCpuMountsOfTheMountTable) {
  testing::FakeSystemTree tree;
  tree.write("proc/self/mountinfo",
             "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
             "31 22 0:28 / /sys/fs/cgroup ro,nosuid shared:9 - tmpfs tmpfs ro,mode=755\n"
             "32 31 0:29 / /sys/fs/cgroup/unified rw,nosuid shared:10 master:3 - cgroup2 cgroup2 rw,nsdelegate\n"
             "34 31 0:31 / /sys/fs/cgroup/cpuset rw,nosuid shared:12 - cgroup cgroup rw,cpuset\n"
             "35 31 0:32 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:13 - cgroup cgroup rw,cpu,cpuacct\n"
             "36 31 0:33 /docker/4f2a /sys/fs/cgroup/my\\040memory rw,nosuid - cgroup cgroup rw,memory\n"
             "37 22 0:34 / /run/cgroup2 rw - cgroup2 none rw\n");
  const std::vector<CgroupMount> expected = {
      {Hierarchy::Unified, "/", "/sys/fs/cgroup/unified"},
      {Hierarchy::CpuV1, "/", "/sys/fs/cgroup/cpu,cpuacct"},
      {Hierarchy::MemoryV1, "/docker/4f2a", "/sys/fs/cgroup/my memory"},
      {Hierarchy::Unified, "/", "/run/cgroup2"},
  };
  EXPECT_EQ(read_cgroup_mounts(tree.roots().proc()), expected);
}

// A table that lists no cgroup mount says the hierarchies are not to be seen here; a missing one
// says nothing.
TEST(CgroupMounts, NoneInATableWithoutThemNothingWithoutATable) {
  testing::FakeSystemTree tree;
  EXPECT_EQ(read_cgroup_mounts(tree.roots().proc()), std::nullopt);
  tree.write("proc/self/mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n");
  EXPECT_EQ(read_cgroup_mounts(tree.roots().proc()), std::vector<CgroupMount>{});
}

}  // namespace
}  // namespace system_limits
