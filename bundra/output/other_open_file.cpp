#include "bundra/output/other_open_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "bundra/file_descriptor.hpp"
#include "bundra/output/open_file_info.hpp"

namespace bundra {
namespace {

// The process or thread whose descriptor folder it is: the first field of the stat file beside it,
// whatever path led there.
std::optional<pid_t> owner_of(int proc_entry) {
  const std::optional<std::string> stat = read_proc_file(proc_entry, "stat");
  if (!stat) return std::nullopt;
  const std::optional<LeadingNumber> id = leading_number(*stat, 10);
  if (!id || id->value <= 0) return std::nullopt;
  return static_cast<pid_t>(id->value);
}

// This process's descriptor that is the open file `number` of process `other`: the open file
// itself, so that a file merely of the same name or inode is not taken for it.
std::optional<int> held_as(pid_t other, int number) {
  const pid_t self = ::getpid();
  for (const int own : held_descriptors()) {
    const std::optional<bool> same = same_open_file(self, own, other, number);
    if (!same) return std::nullopt;
    if (*same) return own;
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
  if (const std::optional<DescriptorInfo> info = descriptor_info(entry.get(), *number)) {
    found.appends = (info->flags & O_APPEND) != 0;
  }
  return found;
}

}  // namespace bundra
