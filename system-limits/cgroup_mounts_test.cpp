/*
 * Checks read_cgroup_mounts against hand-written mount tables in a fake system tree. Each case
 * writes its table as <proc>/self/mountinfo and makes a folder for every mount point it does not
 * mark as gone. It then compares the whole returned list, order included, with the expected
 * mounts. A second test tells a missing table (nothing) from one that lists no cgroup mount (an
 * empty list).
 */
#include "system-limits/cgroup_mounts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "system-limits/testing/fake_system_tree.hpp"

namespace system_limits {

// Lets googletest print a CgroupMount in a failure message as the hierarchy's number, the root and
// the point, for example "0 / at /sys/fs/cgroup" for a Unified mount.
void PrintTo(const CgroupMount& mount, std::ostream* out) {
  *out << static_cast<int>(mount.hierarchy) << ' ' << mount.root << " at " << mount.point;
}

namespace {

struct MountsCase {
  std::string name;
  std::string mountinfo;
  std::vector<CgroupMount> expected;
  std::vector<std::string> folders_gone = {};  // mount points that are no folder in the tree
};

// Every mount point of the table is a folder of the tree unless the case says it is gone, so that
// only the table decides which mount is seen.
void make_mount_points(const testing::FakeSystemTree& tree, const MountsCase& c) {
  std::istringstream lines(c.mountinfo);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string field;
    // Reading five space-separated fields leaves the fifth, the mount point, in field: for "22 1
    // 8:1 / / rw ..." that is "/".
    for (int skipped = 0; skipped < 5; ++skipped) fields >> field;
    std::string point;  // the table writes a space as \040
    // Only \040 is decoded, the one escape these tables use: "/sys/fs/cgroup/my\040memory" becomes
    // "/sys/fs/cgroup/my memory", the point the hybrid case expects.
    for (std::size_t i = 0; i < field.size(); ++i) {
      const bool space = field.compare(i, 4, "\\040") == 0;
      point += space ? ' ' : field[i];
      if (space) i += 3;
    }
    if (std::ranges::find(c.folders_gone, point) == c.folders_gone.end()) {
      // Without these folders read_cgroup_mounts would drop the mounts, since it keeps only points
      // that are folders below the root.
      std::filesystem::create_directories(tree.roots().below_root(point));
    }
  }
}

// A container's view: its own group of the unified hierarchy mounted at /sys/fs/cgroup on parent
// 702, which the table does not list and so stands for the root.
const std::string docker_own_group = "710 702 0:29 /docker/4f2a /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n";
// The hierarchy's top, mounted on 710 at the same point, covers 710; whichever line comes first,
// only 745 is reached, with root "/".
const std::string host_tree_over_it = "745 710 0:29 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup rw\n";

TEST(CgroupMounts, ListsTheMountsThatAreSeenAtTheirPoints) {
  // In the hybrid case the cpuset mount is left out, its options naming cpuset but not cpu. In the
  // v1 hidden case mount 60 covers 31 and lies above 35 and 36, which hang from 31, so both are
  // passed over, while 61 on 60 is reached. In the last case 50 on / covers 22 and, lying above
  // /sys/fs/cgroup on the same parent, passes over 31.
  const std::vector<MountsCase> cases = {
      {"a hybrid host: the unified and the v1 memory and cpu hierarchies",
       "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
       "31 22 0:28 / /sys/fs/cgroup ro,nosuid shared:9 - tmpfs tmpfs ro,mode=755\n"
       "32 31 0:29 / /sys/fs/cgroup/unified rw,nosuid shared:10 master:3 - cgroup2 cgroup2 rw,nsdelegate\n"
       "34 31 0:31 / /sys/fs/cgroup/cpuset rw,nosuid shared:12 - cgroup cgroup rw,cpuset\n"
       "35 31 0:32 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:13 - cgroup cgroup rw,cpu,cpuacct\n"
       "36 31 0:33 /docker/4f2a /sys/fs/cgroup/my\\040memory rw,nosuid - cgroup cgroup rw,memory\n"
       "37 22 0:34 / /run/cgroup2 rw - cgroup2 none rw\n",
       {{Hierarchy::Unified, "/", "/sys/fs/cgroup/unified"},
        {Hierarchy::CpuV1, "/", "/sys/fs/cgroup/cpu,cpuacct"},
        {Hierarchy::MemoryV1, "/docker/4f2a", "/sys/fs/cgroup/my memory"},
        {Hierarchy::Unified, "/", "/run/cgroup2"}}},
      {"the host's tree mounted over the container's own group", docker_own_group + host_tree_over_it,
       {{Hierarchy::Unified, "/", "/sys/fs/cgroup"}}},
      {"the same, the mount on top listed first", host_tree_over_it + docker_own_group,
       {{Hierarchy::Unified, "/", "/sys/fs/cgroup"}}},
      {"a mount on the same parent at the same point, listed later",
       "30 20 0:29 /a /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
       "31 20 0:29 /b /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{Hierarchy::Unified, "/b", "/sys/fs/cgroup"}}},
      {"a first mount whose point is gone", "90 22 0:29 / /mnt/gone rw - cgroup2 cgroup2 rw\n" + docker_own_group,
       {{Hierarchy::Unified, "/docker/4f2a", "/sys/fs/cgroup"}},
       {"/mnt/gone"}},
      {"v1 stacked: the memory hierarchy bound again over its own group",
       "712 702 0:33 /docker/4f2a /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"
       "750 712 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
       {{Hierarchy::MemoryV1, "/", "/sys/fs/cgroup/memory"}}},
      {"v1 hidden: a fresh tmpfs mounted over the folder that holds the hierarchies",
       "31 25 0:28 / /sys/fs/cgroup ro - tmpfs tmpfs ro\n"
       "35 31 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
       "36 31 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
       "60 31 0:50 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
       "61 60 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
       {{Hierarchy::CpuV1, "/", "/sys/fs/cgroup/cpu"}}},
      {"hidden by a mount on its parent at a folder above its point",
       "30 20 0:23 / /sys rw - sysfs sysfs rw\n"
       "31 30 0:29 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
       "40 30 0:60 / /sys/fs rw - tmpfs tmpfs rw\n",
       {}},
      {"hidden with all it hangs from: the root itself mounted over",
       "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
       "31 22 0:29 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
       "50 22 0:70 / / rw - overlay overlay rw\n",
       {}},
  };
  // A fresh tree per case, so no file or folder of one case reaches the next.
  for (const MountsCase& c : cases) {
    testing::FakeSystemTree tree;
    tree.write("proc/self/mountinfo", c.mountinfo);
    make_mount_points(tree, c);
    EXPECT_EQ(read_cgroup_mounts(tree.roots()), c.expected) << c.name;
  }
}

// A table that lists no cgroup mount says the hierarchies are not to be seen here; a missing one
// says nothing.
TEST(CgroupMounts, NoneInATableWithoutThemNothingWithoutATable) {
  testing::FakeSystemTree tree;
  EXPECT_EQ(read_cgroup_mounts(tree.roots()), std::nullopt);
  tree.write("proc/self/mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n");
  EXPECT_EQ(read_cgroup_mounts(tree.roots()), std::vector<CgroupMount>{});
}

}  // namespace
}  // namespace system_limits
