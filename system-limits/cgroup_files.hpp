// Reading the process's place in the cgroup hierarchies and the values along it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "system-limits/cgroup_mounts.hpp"

namespace system_limits {

// The process's group paths from <proc>/self/cgroup: the unified (v2) one and the v1 ones.
struct ProcessGroups {
  std::optional<std::string> unified;
  std::optional<std::string> memory_v1;
  std::optional<std::string> cpu_v1;

  const std::optional<std::string>& in(Hierarchy hierarchy) const;
};
ProcessGroups read_process_groups(const std::filesystem::path& proc);

// A limit read from one group's folder; nothing when the folder sets none.
using GroupLimit = std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)>;

// The smallest limit on the way from `group` (a path below the mount's own root) up to the folder
// the hierarchy is mounted on. Levels that are not there are passed over, so a group path that
// reaches above the mount still ends at the mount's folder.
std::optional<std::uint64_t> tightest_along(const std::filesystem::path& mount, const std::string& group,
                                            const GroupLimit& limit_in);

// A small file whole, such as one in /proc or a cgroup folder; nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& file);

// The first line of a small file; nothing when it cannot be read.
std::optional<std::string> read_first_line(const std::filesystem::path& file);

// A whole decimal number and nothing else; nothing for "max", "-1" and any other text.
std::optional<std::uint64_t> parse_count(std::string_view text);

// Calls `each` with every line of `text`, without its line feed.
void for_each_line(std::string_view text, const std::function<void(std::string_view line)>& each);

// Whether a comma-separated list ("rw,cpu,cpuacct") holds `wanted` as one of its items.
bool lists_item(std::string_view list, std::string_view wanted);

}  // namespace system_limits
