#include "system-limits/memory_limit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system-limits/testing/fake_system_tree.hpp"

namespace system_limits {
namespace {

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

const std::string machine_16g_no_swap = "MemTotal:       16777216 kB\nMemFree:         1048576 kB\n"
                                        "MemAvailable:    2097152 kB\nSwapTotal:             0 kB\n";
const std::string machine_16g_4g_swap = "MemTotal:       16777216 kB\nMemAvailable:    2097152 kB\n"
                                        "SwapTotal:       4194304 kB\nHugePages_Total:       0\n";

struct MemoryCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<std::uint64_t> expected;
};

TEST(MemoryLimit, TakesTheTightestLimitOfTheMachineAndTheProcesssOwnGroups) {
  const std::vector<MemoryCase> cases = {
      {"no cgroup files at all: the machine's memory and swap",
       {{"proc/meminfo", machine_16g_4g_swap}},
       20 * GiB},
      {"no files at all", {}, std::nullopt},
      {"v2 with limit max",
       {{"proc/meminfo", machine_16g_no_swap},
        {"proc/self/cgroup", "0::/app.service\n"},
        {"sys/fs/cgroup/app.service/memory.max", "max\n"},
        {"sys/fs/cgroup/app.service/memory.swap.max", "max\n"}},
       16 * GiB},
      {"v2 nested, the parent holding the limit",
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
  for (const MemoryCase& c : cases) {
    testing::FakeSystemTree tree;
    for (const auto& [path, text] : c.files) tree.write(path, text);
    EXPECT_EQ(memory_limit(tree.roots()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace system_limits
