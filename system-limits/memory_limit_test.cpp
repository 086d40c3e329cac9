/*
 * Checks memory_limit case by case. Each case writes files into a fresh fake system tree,
 * optionally gives it a sysinfo answer, and compares the result with the expected byte count. The
 * cases cover the fallback from /proc/meminfo to sysinfo and v2 and v1 limits with and without
 * swap. They also cover nested groups and mount tables that decide where the process's group is
 * found.
 */
#include "system-limits/memory_limit.hpp"

#include <sys/sysinfo.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system-limits/testing/fake_system_tree.hpp"

namespace system_limits {
namespace {

// Powers of two, so 16 GiB matches 16777216 kB × 1024 exactly.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// 16 GiB and no swap. MemFree and MemAvailable are there to show that momentary figures change
// nothing: no expected value depends on them.
const std::string machine_16g_no_swap = "MemTotal:       16777216 kB\nMemFree:         1048576 kB\n"
                                        "MemAvailable:    2097152 kB\nSwapTotal:             0 kB\n";
// 16 GiB and 4 GiB of swap, 20 GiB together. The HugePages_Total line, with no unit, matches
// neither name and is ignored.
const std::string machine_16g_4g_swap = "MemTotal:       16777216 kB\nMemAvailable:    2097152 kB\n"
                                        "SwapTotal:       4194304 kB\nHugePages_Total:       0\n";

// A kernel that reports 8 GiB of memory and 1 GiB of swap, counted in pages of 4 KiB, as sysinfo(2)
// counts where a total in bytes would not fit its fields.
int kernel_of_8g_1g_swap(struct sysinfo* info) {
  *info = {};
  // 2097152 pages of 4096 bytes; ask_the_kernel multiplies them back to 8 GiB. With 262144 pages
  // of swap, the case expects 9 GiB.
  info->totalram = 8 * GiB / 4096;
  info->totalswap = 1 * GiB / 4096;
  info->mem_unit = 4096;
  return 0;
}

// A hybrid host's mount table: the v1 controllers under /sys/fs/cgroup, the unified hierarchy
// beside them.
const std::string hybrid_mounts =
    "25 30 0:23 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw\n"
    "31 25 0:28 / /sys/fs/cgroup ro,nosuid,nodev,noexec shared:9 - tmpfs tmpfs ro,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/unified rw,nosuid,nodev,noexec,relatime shared:10 - cgroup2 cgroup2 rw\n"
    "35 31 0:32 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid,relatime shared:15 - cgroup cgroup rw,cpu,cpuacct\n";

struct MemoryCase {
  std::string name;
  // Paths relative to the fake tree's top, each with its whole text; expected is in bytes and is
  // empty when no figure can be had.
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<std::uint64_t> expected;
  int (*kernel)(struct sysinfo* info) = nullptr;  // a kernel that answers no sysinfo(2) when null
};

// With no mount table the group is looked for at the usual place, so "0::/pod/app" is read under
// sys/fs/cgroup/pod/app, and the parent's 2 GiB wins over the app's max. A memory.max of 0 gives
// 0, and memory.current and memory.stat play no part. In v1, job-7's 512 MiB plus no swap meets
// its 512 MiB memsw limit, and the parent's no-limit number loses. With 4 GiB of machine swap, 1
// GiB alone gives 5 GiB, and a 2 GiB memsw limit cuts that to 2 GiB.
TEST(MemoryLimit, TakesTheTightestLimitOfTheMachineAndTheProcesssOwnGroups) {
  // Where a mount's root is the process's own group, that group is the mount's top folder: its 256
  // MiB counts, and the 64 MiB in the nested docker/4f2a folder is off the path. Where the
  // hierarchy's top covers that mount, the full path is walked to 64 MiB. The /mnt/gone mount,
  // whose folder is absent, is dropped; had it been kept, its root "/" would have claimed the
  // group first. For the unified group /cpu, the table steers reading away from sys/fs/cgroup/cpu,
  // the v1 cpu folder, to the unified mount.
  const std::vector<MemoryCase> cases = {
      {"no cgroup files at all: the machine's memory and swap",
       {{"proc/meminfo", machine_16g_4g_swap}},
       20 * GiB},
      {"no /proc at all: the kernel's own figures", {}, 9 * GiB, kernel_of_8g_1g_swap},
      {"no /proc and no answer from the kernel: unknown", {}, std::nullopt},
      {"v2 with a limit of 0: a limit like any other",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "0::/app\n"},
        {"sys/fs/cgroup/app/memory.max", "0\n"}},
       0},
      {"v2 with limit max",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "0::/app.service\n"},
        {"sys/fs/cgroup/app.service/memory.max", "max\n"},
        {"sys/fs/cgroup/app.service/memory.swap.max", "max\n"}},
       16 * GiB},
      {"no mountinfo: v2 at its usual place, nested, the parent holding the limit",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "0::/pod/app\n"},
        {"sys/fs/cgroup/pod/memory.max", "2147483648\n"},
        {"sys/fs/cgroup/pod/app/memory.max", "max\n"}},
       2 * GiB},
      {"v2 near its limit with most of it inactive file pages",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "0::/app\n"},
        {"sys/fs/cgroup/app/memory.max", "1073741824\n"},
        {"sys/fs/cgroup/app/memory.current", "1073737728\n"},
        {"sys/fs/cgroup/app/memory.stat", "anon 50331648\nfile 1023406080\ninactive_file 1006632960\n"}},
       1 * GiB},
      {"v2 with swap allowed",
       {{"proc/meminfo", machine_16g_4g_swap},
        {"proc/self/cgroup", "0::/app\n"},
        {"sys/fs/cgroup/app/memory.max", "1073741824\n"},
        {"sys/fs/cgroup/app/memory.swap.max", "536870912\n"}},
       1 * GiB + 512 * MiB},
      {"hybrid host: v2 mounted at /sys/fs/cgroup/unified",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "1:cpu,cpuacct:/\n0::/app\n"},
        {"proc/self/mountinfo", hybrid_mounts},
        {"sys/fs/cgroup/unified/app/memory.max", "1073741824\n"}},
       1 * GiB},
      {"container: the mount shows the process's own group, which holds a nested group of the same name",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "0::/docker/4f2a\n"},
        {"proc/self/mountinfo",
         "710 702 0:29 /docker/4f2a /sys/fs/cgroup ro,nosuid,nodev,noexec,relatime - cgroup2 cgroup rw\n"},
        {"sys/fs/cgroup/cgroup.procs", "1\n"},
        {"sys/fs/cgroup/memory.max", "268435456\n"},
        {"sys/fs/cgroup/docker/cgroup.procs", ""},
        {"sys/fs/cgroup/docker/memory.max", "max\n"},
        {"sys/fs/cgroup/docker/4f2a/cgroup.procs", "42\n"},
        {"sys/fs/cgroup/docker/4f2a/memory.max", "67108864\n"}},
       256 * MiB},
      {"container without its own group namespace, the host's tree mounted over its own group",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "0::/docker/4f2a\n"},
        {"proc/self/mountinfo",
         "710 702 0:29 /docker/4f2a /sys/fs/cgroup ro,nosuid,nodev,noexec,relatime - cgroup2 cgroup rw\n"
         "745 710 0:29 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime - cgroup2 cgroup rw\n"},
        {"sys/fs/cgroup/docker/4f2a/memory.max", "67108864\n"}},
       64 * MiB},
      {"a first-listed mount whose point is gone, then the container's own",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "0::/docker/4f2a\n"},
        {"proc/self/mountinfo",
         "90 22 0:29 / /mnt/gone rw,relatime - cgroup2 cgroup2 rw\n"
         "710 702 0:29 /docker/4f2a /sys/fs/cgroup rw,relatime - cgroup2 cgroup rw\n"},
        {"sys/fs/cgroup/memory.max", "268435456\n"}},
       256 * MiB},
      {"v1 container, the hierarchy's root bound over its own group",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "4:memory:/docker/4f2a\n0::/\n"},
        {"proc/self/mountinfo",
         "712 702 0:33 /docker/4f2a /sys/fs/cgroup/memory ro,nosuid - cgroup cgroup rw,memory\n"
         "750 712 0:33 / /sys/fs/cgroup/memory rw,nosuid - cgroup cgroup rw,memory\n"},
        {"sys/fs/cgroup/memory/docker/4f2a/memory.limit_in_bytes", "67108864\n"}},
       64 * MiB},
      {"v1 container whose mount shows its own group, holding a nested group of the same name",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "4:memory:/docker/4f2a\n0::/\n"},
        {"proc/self/mountinfo",
         "712 702 0:33 /docker/4f2a /sys/fs/cgroup/memory ro,nosuid - cgroup cgroup rw,memory\n"},
        {"sys/fs/cgroup/memory/cgroup.procs", "1\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "268435456\n"},
        {"sys/fs/cgroup/memory/docker/4f2a/cgroup.procs", "42\n"},
        {"sys/fs/cgroup/memory/docker/4f2a/memory.limit_in_bytes", "67108864\n"}},
       256 * MiB},
      {"hybrid host whose unified group has the name of a v1 controller's folder",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "2:cpuacct:/\n1:cpu:/\n0::/cpu\n"},
        {"proc/self/mountinfo",
         "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
         "33 31 0:30 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
         "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/cpu/cgroup.procs", "1\n"},
        {"sys/fs/cgroup/unified/cgroup.procs", "1\n"},
        {"sys/fs/cgroup/unified/cpu/cgroup.procs", "42\n"},
        {"sys/fs/cgroup/unified/cpu/memory.max", "67108864\n"}},
       64 * MiB},
      {"v2 in a group namespace: the mount's root is the process's own group",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "0::/\n"},
        {"sys/fs/cgroup/memory.max", "3221225472\n"}},
       3 * GiB},
      {"v1 with a limit",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "5:cpu,cpuacct:/\n4:memory:/jobs/job-7\n0::/\n"},
        {"sys/fs/cgroup/memory/jobs/job-7/memory.limit_in_bytes", "536870912\n"},
        {"sys/fs/cgroup/memory/jobs/job-7/memory.memsw.limit_in_bytes", "536870912\n"},
        {"sys/fs/cgroup/memory/jobs/job-7/memory.usage_in_bytes", "536866816\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       512 * MiB},
      {"v1 with the no-limit value",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "4:memory:/jobs/job-7\n"},
        {"sys/fs/cgroup/memory/jobs/job-7/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/jobs/job-7/memory.memsw.limit_in_bytes", "9223372036854771712\n"}},
       16 * GiB},
      {"v1 with swap allowed and no swap accounting: the limit plus the machine's swap",
       {{"proc/meminfo", machine_16g_4g_swap},
        {"proc/self/cgroup", "4:memory:/job\n"},
        {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1073741824\n"}},
       5 * GiB},
      {"v1 with swap allowed up to a memory-and-swap limit",
       {{"proc/meminfo", machine_16g_4g_swap},
        {"proc/self/cgroup", "4:memory:/job\n"},
        {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1073741824\n"},
        {"sys/fs/cgroup/memory/job/memory.memsw.limit_in_bytes", "2147483648\n"}},
       2 * GiB},
      {"v1 in a container: the mount's root is the container's group",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "4:memory:/docker/4f2a\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "268435456\n"}},
       256 * MiB},
  };
  // Each case gets a fresh tree, so one case's files cannot reach the next. With no kernel set,
  // the case with neither /proc nor an answer expects nothing.
  for (const MemoryCase& c : cases) {
    testing::FakeSystemTree tree;
    for (const auto& [path, text] : c.files) tree.write(path, text);
    if (c.kernel != nullptr) tree.kernel_answers(c.kernel);
    EXPECT_EQ(memory_limit(tree.roots()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace system_limits
