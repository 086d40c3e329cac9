/*
 * Reads cgroup files with plain system calls and parses what they hold. read_process_groups splits
 * <proc>/self/cgroup into the unified and v1 group paths. read_first_line and parse_count turn a
 * limit file into a number. tightest_along walks a group path up to its mount and keeps the
 * smallest limit that a GroupLimit reports.
 */
#include "system-limits/cgroup_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

namespace system_limits {

bool lists_item(std::string_view list, std::string_view wanted) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Items must match whole, so "cpu" is found in "rw,cpu,cpuacct" as its second item but never
    // inside "cpuacct".
    if (list.substr(0, comma) == wanted) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

void for_each_line(std::string_view text, const std::function<void(std::string_view line)>& each) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    each(text.substr(0, end));
    // A last line without a line feed is still passed on; a final line feed adds no empty line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

const std::optional<std::string>& ProcessGroups::in(Hierarchy hierarchy) const {
  switch (hierarchy) {
    case Hierarchy::MemoryV1: return memory_v1;
    case Hierarchy::CpuV1: return cpu_v1;
    case Hierarchy::Unified: break;
  }
  return unified;
}

// These files are read at every start of the program (for the processor count), so they are read
// with plain system calls rather than through a file stream and its locale.
std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 is end of file. The descriptor is closed both at the end and on the error path.
    if (got <= 0) {
      close(descriptor);
      if (got < 0) return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

ProcessGroups read_process_groups(const std::filesystem::path& proc) {
  ProcessGroups groups;
  const std::string text = read_small_file(proc / "self" / "cgroup").value_or("");
  // Each line is "hierarchy:controllers:path"; the unified hierarchy is "0::path".
  for_each_line(text, [&groups](std::string_view line) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    // Lines without two colons are skipped. The path is everything after the second colon.
    if (second == std::string_view::npos) return;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    if (line.starts_with("0::")) groups.unified = path;
    // So "3:cpu,cpuacct:/docker/4f2a" sets cpu_v1 to /docker/4f2a, and one line can set several
    // fields.
    if (lists_item(controllers, "memory")) groups.memory_v1 = path;
    if (lists_item(controllers, "cpu")) groups.cpu_v1 = path;
  });
  return groups;
}

std::optional<std::uint64_t> tightest_along(const std::filesystem::path& mount, const std::string& group,
                                            const GroupLimit& limit_in) {
  std::optional<std::uint64_t> tightest;
  // The leading slash is dropped because joining an absolute path onto mount would replace mount
  // rather than descend into it. "/pod/app" then visits pod/app, pod and the mount folder itself.
  std::filesystem::path level = std::filesystem::path(group).relative_path();
  while (true) {
    const std::optional<std::uint64_t> limit = limit_in(mount / level);
    if (limit && (!tightest || *limit < *tightest)) tightest = limit;
    if (level.empty()) break;
    level = level.parent_path();
  }
  return tightest;
}

std::optional<std::string> read_first_line(const std::filesystem::path& file) {
  std::optional<std::string> text = read_small_file(file);
  if (!text || text->empty()) return std::nullopt;
  text->resize(std::min(text->size(), text->find('\n')));
  return text;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars rejects a leading minus or letters, and a value past 64 bits is reported as out of
  // range, so each of these gives nothing.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace system_limits
