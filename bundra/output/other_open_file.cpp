#include "bundra/output/other_open_file.hpp"

#include <charconv>
#include <string_view>

#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/file_io.hpp"
#include "bundra/output/held_descriptor.hpp"

namespace bundra {
namespace {

// A small /proc file, read whole.
std::optional<std::string> read_proc_file(int folder, const std::string& name) {
  const FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) return std::nullopt;
  std::expected<std::string, int> text = read_up_to(file.get(), 4096);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The number that `text` starts with, in `base`.
std::optional<long> leading_number(std::string_view text, int base) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The process or thread whose descriptor folder it is: the first field of the stat file beside it,
// whatever path led there.
std::optional<pid_t> owner_of(int proc_entry) {
  const std::optional<std::string> stat = read_proc_file(proc_entry, "stat");
  if (!stat) return std::nullopt;
  const std::optional<long> id = leading_number(*stat, 10);
  if (!id || *id <= 0) return std::nullopt;
  return static_cast<pid_t>(*id);
}

bool flags_append(const std::string& fdinfo) {
  constexpr std::string_view FLAGS = "flags:";
  const std::size_t at = fdinfo.find(FLAGS);
  if (at == std::string::npos || (at != 0 && fdinfo[at - 1] != '\n')) return false;
  const std::size_t digits = fdinfo.find_first_not_of(" \t", at + FLAGS.size());
  if (digits == std::string::npos) return false;
  const std::optional<long> flags = leading_number(std::string_view(fdinfo).substr(digits), 8);
  return flags && (*flags & O_APPEND) != 0;
}

// This process's descriptor that is the open file `number` of process `other`. kcmp compares the
// open files themselves, so a file merely of the same name or inode is not taken for it.
std::optional<int> held_as(pid_t other, int number) {
  const pid_t self = ::getpid();
  for (const int own : held_descriptors()) {
    const long same = ::syscall(SYS_kcmp, self, other, KCMP_FILE, own, number);
    if (same == 0) return own;
    // Not built into the kernel, or refused to this process (by a seccomp profile, say).
    if (same < 0 && (errno == ENOSYS || errno == EPERM || errno == ESRCH)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

OtherOpenFile inspect_other_open_file(int folder, const std::string& name) {
  OtherOpenFile found;
  const std::optional<int> number = entry_number(name);
  if (!number) return found;
  const FileDescriptor entry(::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!entry.is_open()) return found;
  if (const std::optional<pid_t> owner = owner_of(entry.get())) found.held_as = held_as(*owner, *number);
  if (const std::optional<std::string> fdinfo = read_proc_file(entry.get(), "fdinfo/" + name)) {
    found.appends = flags_append(*fdinfo);
  }
  return found;
}

}  // namespace bundra
