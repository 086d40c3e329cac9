/*
 * Reads what /proc and kcmp(2) show about open descriptors. read_proc_file reads a small file
 * relative to an open /proc folder, capped in size; descriptor_info passes an fdinfo text from it
 * to parse_descriptor_info. leading_number and entry_number turn the numeric names and fields of
 * /proc into integers. held_descriptors lists /proc/self/fd, names_open_files checks which file
 * system a folder lies on, and same_open_file asks kcmp whether two descriptors share one open
 * file.
 */
#include "bundra/output/open_file_info.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <charconv>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/file_io.hpp"

namespace bundra {
namespace {

constexpr decltype(statfs::f_type) PROC_FILE_SYSTEM = 0x9fa0;

// An fdinfo lists a line for each lock; a regular file's fits in far less.
constexpr std::size_t PROC_FILE_LIMIT = 64 << 10;

// The words of a line, split at spaces and tabs.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return words;
}

}  // namespace

std::optional<std::string> read_proc_file(int folder, const std::string& name) {
  const FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) return std::nullopt;
  std::expected<std::string, int> text = read_up_to(file.get(), PROC_FILE_LIMIT);
  // A text longer than the limit counts as unreadable, so a cut-off text is never parsed as if it
  // were whole.
  if (!text || text->size() > PROC_FILE_LIMIT) return std::nullopt;
  return std::move(*text);
}

std::optional<LeadingNumber> leading_number(std::string_view text, int base) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // No digits at all leaves end at the start, e.g. "x1"; "42 (x)" gives 42 with rest " (x)".
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return LeadingNumber{value, text.substr(static_cast<std::size_t>(end - text.data()))};
}

std::optional<int> entry_number(std::string_view name) {
  const std::optional<LeadingNumber> number = leading_number(name, 10);
  // from_chars accepts "-1" but not "+1", so the sign check rejects negatives; any trailing text
  // such as "3x" rejects the name.
  if (!number || !number->rest.empty() || number->value < 0 || number->value > INT_MAX) return std::nullopt;
  return static_cast<int>(number->value);
}

std::vector<int> held_descriptors() {
  std::vector<int> held;
  std::error_code unlisted;
  // An iteration error ends the listing with what was gathered so far; entries with names that are
  // not numbers are skipped.
  for (std::filesystem::directory_iterator entry("/proc/self/fd", unlisted), end; !unlisted && entry != end;
       entry.increment(unlisted)) {
    if (const std::optional<int> number = entry_number(entry->path().filename().native())) held.push_back(*number);
  }
  return held;
}

bool names_open_files(int folder) {
  struct statfs info {};
  return ::fstatfs(folder, &info) == 0 && info.f_type == PROC_FILE_SYSTEM;
}

std::optional<DescriptorInfo> parse_descriptor_info(std::string_view fdinfo) {
  DescriptorInfo info;
  bool has_flags = false;
  while (!fdinfo.empty()) {
    const std::size_t end = std::min(fdinfo.find('\n'), fdinfo.size());
    const std::vector<std::string_view> words = words_of(fdinfo.substr(0, end));
    // On a last line with no newline, end equals the size, so the min consumes the rest instead of
    // overrunning it.
    fdinfo.remove_prefix(std::min(end + 1, fdinfo.size()));
    if (words.size() == 2 && words[0] == "flags:") {
      const std::optional<LeadingNumber> flags = leading_number(words[1], 8);
      // Flags are octal: in "0109" parsing stops at the 9, the rest is not empty, and the whole
      // entry is refused.
      if (!flags || !flags->rest.empty()) return std::nullopt;
      info.flags = flags->value;
      has_flags = true;
    }
    // "lock:	1: FLOCK  ADVISORY  WRITE 4242 fd:01:1234 0 EOF"; READ for a shared lock.
    if (words.size() >= 5 && words[0] == "lock:" && words[2] == "FLOCK") {
      // WRITE outranks READ whichever line comes first, so an exclusive lock is never downgraded.
      if (words[4] == "WRITE") info.flock = FileLock::Exclusive;
      if (words[4] == "READ" && info.flock != FileLock::Exclusive) info.flock = FileLock::Shared;
    }
  }
  // A text with no flags line is not taken as an fdinfo.
  if (!has_flags) return std::nullopt;
  return info;
}

std::optional<DescriptorInfo> descriptor_info(int process, int number) {
  const std::optional<std::string> fdinfo = read_proc_file(process, "fdinfo/" + std::to_string(number));
  if (!fdinfo) return std::nullopt;
  return parse_descriptor_info(*fdinfo);
}

std::optional<bool> same_open_file(pid_t first_owner, int first, pid_t second_owner, int second) {
  const long order = ::syscall(SYS_kcmp, first_owner, second_owner, KCMP_FILE, first, second);
  // kcmp returns 0 for one open file and a positive ordering value otherwise.
  if (order >= 0) return order == 0;
  if (errno == ENOSYS || errno == EPERM || errno == ESRCH) return std::nullopt;
  // Either descriptor is not open (EBADF): no open file to share.
  return false;
}

}  // namespace bundra
