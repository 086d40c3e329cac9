// What the system tells of open files: the /proc entries that list a process's descriptors, the
// status flags and locks that a descriptor's fdinfo shows, and whether two descriptors are one
// open file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace bundra {

// A small /proc file (a stat line, an fdinfo), read whole; none when it cannot be read.
std::optional<std::string> read_proc_file(int folder, const std::string& name);

// The number that `text` starts with, in `base`, and what follows it.
struct LeadingNumber {
  long value = 0;
  std::string_view rest;
};
std::optional<LeadingNumber> leading_number(std::string_view text, int base);

// The number that a /proc entry (a process, a thread, a descriptor) is named by: decimal digits only.
std::optional<int> entry_number(std::string_view name);

// The descriptors this process holds, as /proc/self/fd lists them (with the one that lists them,
// closed since); none where /proc is not mounted.
std::vector<int> held_descriptors();

// Whether an open folder lies on /proc, whose entries in fd folders lead to open files, not to
// places in a folder.
bool names_open_files(int folder);

enum class FileLock { Shared, Exclusive };

// What a descriptor's fdinfo entry shows.
struct DescriptorInfo {
  long flags = 0;                   // the open file's status flags, O_APPEND among them
  std::optional<FileLock> flock;    // the flock(2) lock that the open file holds, if any
};

// The fdinfo of descriptor `number` of the process whose /proc folder is open as `process`.
std::optional<DescriptorInfo> descriptor_info(int process, int number);

// The same, read from an fdinfo text.
std::optional<DescriptorInfo> parse_descriptor_info(std::string_view fdinfo);

// Whether descriptor `first` of process `first_owner` and `second` of `second_owner` are one open
// file (one offset, one set of status flags, one flock), as kcmp(2) compares them; none where kcmp
// cannot tell: not built into the kernel, or refused to this process (by a seccomp profile, say).
std::optional<bool> same_open_file(pid_t first_owner, int first, pid_t second_owner, int second);

}  // namespace bundra
