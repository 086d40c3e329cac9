/*
 * Counts the processors this process may use. The affinity mask, or the online count when that
 * fails, is capped by the smallest CPU quota found along the process's cgroup path. The quota is
 * read from cpu.max or from the two cfs files, depending on the hierarchy OwnCgroups reports for
 * the CPU controller.
 */
#include "system-limits/available_processors.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "system-limits/cgroup_files.hpp"
#include "system-limits/own_cgroups.hpp"

namespace system_limits {
namespace {

// Rounded up without adding first: a quota near the largest number must not wrap around.
std::uint64_t rounded_up(std::uint64_t quota, std::uint64_t period) { return quota / period + (quota % period != 0); }

// v2 cpu.max: "quota period", or "max period" for none.
std::optional<std::uint64_t> unified_quota(const std::filesystem::path& folder) {
  const std::optional<std::string> line = read_first_line(folder / "cpu.max");
  if (!line) return std::nullopt;
  std::istringstream fields(*line);
  std::string quota;
  std::string period;
  if (!(fields >> quota >> period)) return std::nullopt;
  const std::optional<std::uint64_t> quota_us = parse_count(quota);
  const std::optional<std::uint64_t> period_us = parse_count(period);
  // A zero period is refused before rounded_up divides by it. "max" fails parse_count, so a group
  // without a limit gives nothing.
  if (!quota_us || !period_us || *period_us == 0) return std::nullopt;
  // 150000 over 100000 gives 1 with a remainder, so the result is 2 processors.
  return rounded_up(*quota_us, *period_us);
}

// v1: cpu.cfs_quota_us over cpu.cfs_period_us; a quota of -1 is none.
std::optional<std::uint64_t> v1_quota(const std::filesystem::path& folder) {
  const std::optional<std::string> quota = read_first_line(folder / "cpu.cfs_quota_us");
  const std::optional<std::uint64_t> quota_us = quota ? parse_count(*quota) : std::nullopt;
  if (!quota_us) return std::nullopt;  // the period only matters under a quota
  const std::optional<std::string> period = read_first_line(folder / "cpu.cfs_period_us");
  const std::optional<std::uint64_t> period_us = period ? parse_count(*period) : std::nullopt;
  if (!period_us || *period_us == 0) return std::nullopt;
  return rounded_up(*quota_us, *period_us);
}

std::size_t allowed_by_affinity() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&allowed));
  }
  // hardware_concurrency may return 0; processors_within_quota raises that to 1.
  return std::thread::hardware_concurrency();
}

}  // namespace

std::size_t processors_within_quota(std::size_t allowed, const SystemRoots& roots) {
  const OwnCgroups cgroups(roots);
  const Hierarchy hierarchy = cgroups.hierarchy_of(Controller::Cpu);
  const GroupLimit quota_in = hierarchy == Hierarchy::CpuV1 ? GroupLimit(v1_quota) : GroupLimit(unified_quota);
  const std::optional<std::uint64_t> quota = cgroups.tightest(hierarchy, quota_in);
  // With no quota the affinity stands. A quota above the affinity, such as 4 against 2, changes
  // nothing.
  const std::uint64_t processors = std::min<std::uint64_t>(allowed, quota.value_or(allowed));
  // This is what turns an affinity count of 0 with no quota into 1.
  return static_cast<std::size_t>(std::max<std::uint64_t>(processors, 1));
}

std::size_t available_processors(const SystemRoots& roots) {
  return processors_within_quota(allowed_by_affinity(), roots);
}

}  // namespace system_limits
