// How many processors this process may keep busy at once.
#pragma once

#include <cstddef>

#include "system-limits/system_roots.hpp"

namespace system_limits {

// The processors of the CPU affinity mask (else those online), bounded by the tightest cgroup
// CPU quota along the process's own path (v2 cpu.max, v1 cpu.cfs_quota_us over
// cpu.cfs_period_us) rounded up; at least 1.
std::size_t available_processors(const SystemRoots& roots = {});

// The same with the affinity given: `allowed` processors bounded by the quota; at least 1.
std::size_t processors_within_quota(std::size_t allowed, const SystemRoots& roots);

}  // namespace system_limits
