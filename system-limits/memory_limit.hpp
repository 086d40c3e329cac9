// The most memory this process could ever be given.
#pragma once

#include <cstdint>
#include <optional>

#include "system-limits/system_roots.hpp"

namespace system_limits {

// The machine's total memory and swap (from /proc/meminfo, else from the kernel's sysinfo), cut
// to the tightest limit along the process's own cgroup path (v2 memory.max and memory.swap.max,
// v1 memory.limit_in_bytes and memory.memsw.limit_in_bytes, every level up to the top of the
// hierarchy as mounted here) plus the swap that group may use. A limit of 0 is a limit like any
// other. Momentary figures (free memory, the group's usage) play no part: the page cache they
// count is given back on demand. Nothing when no figure at all can be had.
std::optional<std::uint64_t> memory_limit(const SystemRoots& roots = {});

}  // namespace system_limits
