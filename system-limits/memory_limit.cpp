/*
 * Computes the most memory the process could be given: the machine's memory plus swap, then
 * lowered to the cgroup limit when that is smaller. The machine's figures come from /proc/meminfo,
 * or from sysinfo when meminfo gives no total. Only the hierarchy holding the process's memory
 * controller is consulted. Each limit file becomes a GroupLimit reader handed to
 * OwnCgroups::tightest.
 */
#include "system-limits/memory_limit.hpp"

#include <sys/sysinfo.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>

#include "system-limits/cgroup_files.hpp"
#include "system-limits/own_cgroups.hpp"

namespace system_limits {
namespace {

// Stands for no limit: min() with it keeps the other side, and sums that would pass it stop at it.
constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();

// Adds without wrapping: with a = unbounded - 10 and b = 20, a exceeds unbounded - 20, so the
// result is unbounded.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return a > unbounded - b ? unbounded : a + b; }

struct MachineMemory {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> swap;
};

MachineMemory read_meminfo(const std::filesystem::path& proc) {
  MachineMemory machine;
  std::istringstream meminfo(read_small_file(proc / "meminfo").value_or(""));
  std::string line;
  // Lines such as "MemTotal:       24682156 kB".
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t kibibytes = 0;
    // Lines whose second field is no number are skipped. Values are in KiB, so 16777216 kB gives
    // 16 GiB.
    if (!(fields >> name >> kibibytes)) continue;
    if (name == "MemTotal:") machine.total = kibibytes * 1024;
    if (name == "SwapTotal:") machine.swap = kibibytes * 1024;
  }
  return machine;
}

// The kernel's own figures, for a process that is shown no /proc (a sandbox, an early boot).
MachineMemory ask_the_kernel(const SystemRoots& roots) {
  struct sysinfo info {};
  if (roots.ask_sysinfo(&info) != 0 || info.totalram == 0) return {};
  // Totals count units of mem_unit bytes, e.g. 2097152 × 4096 = 8 GiB. A unit of 0 is taken as 1
  // so the product is not zeroed.
  const std::uint64_t unit = std::max<std::uint64_t>(info.mem_unit, 1);
  return {.total = std::uint64_t{info.totalram} * unit, .swap = std::uint64_t{info.totalswap} * unit};
}

MachineMemory read_machine_memory(const SystemRoots& roots) {
  const MachineMemory meminfo = read_meminfo(roots.proc());
  // meminfo is used only when it gives MemTotal; otherwise its swap figure is dropped too, and
  // both come from the kernel.
  return meminfo.total ? meminfo : ask_the_kernel(roots);
}

GroupLimit value_of(const char* file) {
  return [file](const std::filesystem::path& folder) -> std::optional<std::uint64_t> {
    const std::optional<std::string> line = read_first_line(folder / file);
    return line ? parse_count(*line) : std::nullopt;  // "max" sets no limit
  };
}

// What a group with this memory limit may hold, counting the swap it may use as well.
std::optional<std::uint64_t> with_swap(std::optional<std::uint64_t> memory, std::optional<std::uint64_t> swap,
                                       const MachineMemory& machine) {
  if (!memory) return std::nullopt;
  // The group's own swap limit and the machine's swap both bound it: memory.max 1 GiB with
  // memory.swap.max 512 MiB on 4 GiB of swap gives 1.5 GiB. With neither known, the sum saturates
  // to unbounded.
  const std::uint64_t swap_allowed = std::min(swap.value_or(unbounded), machine.swap.value_or(unbounded));
  return saturating_sum(*memory, swap_allowed);
}

std::optional<std::uint64_t> unified_limit(const OwnCgroups& cgroups, const MachineMemory& machine) {
  return with_swap(cgroups.tightest(Hierarchy::Unified, value_of("memory.max")),
                   cgroups.tightest(Hierarchy::Unified, value_of("memory.swap.max")), machine);
}

// v1 states its no-limit as a huge number (9223372036854771712), which no machine reaches, so it
// never wins the comparison. memory.memsw.limit_in_bytes bounds memory and swap together.
std::optional<std::uint64_t> v1_limit(const OwnCgroups& cgroups, const MachineMemory& machine) {
  const std::optional<std::uint64_t> memory_and_swap =
      cgroups.tightest(Hierarchy::MemoryV1, value_of("memory.memsw.limit_in_bytes"));
  const std::optional<std::uint64_t> memory =
      with_swap(cgroups.tightest(Hierarchy::MemoryV1, value_of("memory.limit_in_bytes")), std::nullopt, machine);
  if (!memory_and_swap) return memory;
  // The smaller of the joint limit and memory plus machine swap: 2 GiB memsw against 1 + 4 GiB
  // gives 2 GiB.
  return std::min(*memory_and_swap, memory.value_or(unbounded));
}

void tighten(std::optional<std::uint64_t>& limit, std::optional<std::uint64_t> other) {
  if (other && (!limit || *other < *limit)) limit = other;
}

}  // namespace

std::optional<std::uint64_t> memory_limit(const SystemRoots& roots) {
  const MachineMemory machine = read_machine_memory(roots);
  std::optional<std::uint64_t> limit;
  // With 16 GiB and 4 GiB of swap this is 20 GiB. Without a total, only a group limit can set it.
  if (machine.total) limit = saturating_sum(*machine.total, machine.swap.value_or(0));
  const OwnCgroups cgroups(roots);
  const bool v1 = cgroups.hierarchy_of(Controller::Memory) == Hierarchy::MemoryV1;
  tighten(limit, v1 ? v1_limit(cgroups, machine) : unified_limit(cgroups, machine));
  return limit;
}

}  // namespace system_limits
