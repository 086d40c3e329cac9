// Reading the process's place in the cgroup hierarchies and the values along it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "system-limits/system_roots.hpp"

namespace system_limits {

// The process's group paths from <proc>/self/cgroup: the unified (v2) one and the v1 ones.
struct ProcessGroups {
  std::optional<std::string> unified;
  std::optional<std::string> memory_v1;
  std::optional<std::string> cpu_v1;
};
ProcessGroups read_process_groups(const std::filesystem::path& proc);

// A limit read from one group's folder; nothing when the folder sets none.
using GroupLimit = std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)>;

// The smallest limit on the way from the group up to the hierarchy's root. A controller mounted
// inside a container shows the container's own group as its root, so levels that are not there
// are passed over and the root folder still counts.
std::optional<std::uint64_t> tightest_along(const std::filesystem::path& mount, const std::string& group,
                                            const GroupLimit& limit_in);

// A small file whole, such as one in /proc or a cgroup folder; nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& file);

// The first line of a small file; nothing when it cannot be read.
std::optional<std::string> read_first_line(const std::filesystem::path& file);

// A whole decimal number and nothing else; nothing for "max", "-1" and any other text.
std::optional<std::uint64_t> parse_count(std::string_view text);

}  // namespace system_limits
