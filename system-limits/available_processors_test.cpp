/*
 * Feeds processors_within_quota a fake system tree for each case, made of /proc and /sys/fs/cgroup
 * files, and checks the processor count it returns for a given affinity. The cases cover v2 and v1
 * quotas, hybrid hosts, container mounts that show only the process's own group, a mount point
 * that is gone, and the floor of 1.
 */
#include "system-limits/available_processors.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "system-limits/testing/fake_system_tree.hpp"

namespace system_limits {
namespace {

struct ProcessorCase {
  std::string name;
  // The affinity count is passed straight in as `allowed`, so no real affinity mask is involved.
  std::size_t affinity;
  // Pairs of a path relative to the fake tree's root and that file's contents; an empty list
  // leaves no cgroup files at all.
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t expected;
};

// In the container cases, a mount whose root is /docker/4f2a makes the mount folder itself the
// process's group, so its 400000 gives 4 and the nested docker/4f2a folder with 100000 is not the
// one that counts. When the host's whole tree is mounted over that point, the group is found below
// it and 100000 gives 1. On the hybrid host, the unified group named memory is read under the
// unified mount, which gives 3.
TEST(AvailableProcessors, BoundsTheAffinityByTheTightestCpuQuota) {
  // Expected values come from rounding each quota over its period up, then taking the smallest
  // along the path and the affinity. 150000/100000 gives 2, a parent's 300000 caps a child set to
  // max at 3, and the largest 64-bit quota gives far more than 8 without wrapping around.
  const std::vector<ProcessorCase> cases = {
      {"affinity only", 2, {}, 2},
      {"affinity only, with groups that set no quota",
       6,
       {{"proc/self/cgroup", "1:cpu:/\n0::/app\n"}, {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"}},
       6},
      {"v2 quota below the affinity, rounded up",
       8,
       {{"proc/self/cgroup", "0::/app\n"}, {"sys/fs/cgroup/app/cpu.max", "150000 100000\n"}},
       2},
      {"v2 quota max", 8, {{"proc/self/cgroup", "0::/app\n"}, {"sys/fs/cgroup/app/cpu.max", "max 100000\n"}}, 8},
      {"v2 quota of the parent group",
       8,
       {{"proc/self/cgroup", "0::/pod/app\n"},
        {"sys/fs/cgroup/pod/cpu.max", "300000 100000\n"},
        {"sys/fs/cgroup/pod/app/cpu.max", "max 100000\n"}},
       3},
      {"v2 quota of the largest number: far above the affinity, not wrapped around",
       8,
       {{"proc/self/cgroup", "0::/app\n"}, {"sys/fs/cgroup/app/cpu.max", "18446744073709551615 100000\n"}},
       8},
      {"hybrid host: v2 mounted at /sys/fs/cgroup/unified",
       8,
       {{"proc/self/cgroup", "0::/app\n"},
        {"proc/self/mountinfo", "32 31 0:29 / /sys/fs/cgroup/unified rw,relatime shared:10 - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/unified/app/cpu.max", "200000 100000\n"}},
       2},
      {"container: the v1 mount shows the process's own group, under the controllers' joint name",
       8,
       {{"proc/self/cgroup", "3:cpu,cpuacct:/docker/4f2a\n0::/\n"},
        {"proc/self/mountinfo",
         "711 702 0:31 /docker/4f2a /sys/fs/cgroup/cpu,cpuacct ro,nosuid - cgroup cgroup rw,cpu,cpuacct\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "150000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       2},
      {"container: the mount shows the process's own group, which holds a nested group of the same name",
       8,
       {{"proc/self/cgroup", "0::/docker/4f2a\n"},
        {"proc/self/mountinfo", "710 702 0:29 /docker/4f2a /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n"},
        {"sys/fs/cgroup/cgroup.procs", "1\n"},
        {"sys/fs/cgroup/cpu.max", "400000 100000\n"},
        {"sys/fs/cgroup/docker/4f2a/cgroup.procs", "42\n"},
        {"sys/fs/cgroup/docker/4f2a/cpu.max", "100000 100000\n"}},
       4},
      {"container without its own group namespace, the host's tree mounted over its own group",
       8,
       {{"proc/self/cgroup", "0::/docker/4f2a\n"},
        {"proc/self/mountinfo",
         "710 702 0:29 /docker/4f2a /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n"
         "745 710 0:29 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup rw\n"},
        {"sys/fs/cgroup/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/docker/4f2a/cpu.max", "100000 100000\n"}},
       1},
      {"v1: a first-listed mount whose point is gone, then the container's own",
       8,
       {{"proc/self/cgroup", "3:cpu,cpuacct:/docker/4f2a\n0::/\n"},
        {"proc/self/mountinfo",
         "90 22 0:31 / /mnt/gone rw - cgroup cgroup rw,cpu,cpuacct\n"
         "711 702 0:31 /docker/4f2a /sys/fs/cgroup/cpu,cpuacct ro,nosuid - cgroup cgroup rw,cpu,cpuacct\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "150000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       2},
      {"hybrid host whose unified group has the name of a v1 controller's folder",
       8,
       {{"proc/self/cgroup", "4:memory:/\n0::/memory\n"},
        {"proc/self/mountinfo",
         "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
         "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/memory/cgroup.procs", "1\n"},
        {"sys/fs/cgroup/unified/cgroup.procs", "1\n"},
        {"sys/fs/cgroup/unified/memory/cgroup.procs", "42\n"},
        {"sys/fs/cgroup/unified/memory/cpu.max", "300000 100000\n"}},
       3},
      {"v2 quota above the affinity", 2, {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "400000 100000\n"}}, 2},
      {"v1 quota -1",
       8,
       {{"proc/self/cgroup", "3:cpu,cpuacct:/job\n"},
        {"sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n"}},
       8},
      {"v1 quota of half a processor: at least 1",
       8,
       {{"proc/self/cgroup", "3:cpu,cpuacct:/job\n"},
        {"sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "50000\n"},
        {"sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n"}},
       1},
      {"no affinity known and no quota: at least 1", 0, {}, 1},
  };
  for (const ProcessorCase& c : cases) {
    // A fresh tree for each case keeps one case's files out of the next.
    testing::FakeSystemTree tree;
    for (const auto& [path, text] : c.files) tree.write(path, text);
    EXPECT_EQ(processors_within_quota(c.affinity, tree.roots()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace system_limits
