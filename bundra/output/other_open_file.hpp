// What can be known of another process's open file, named by its entry in that process's
// descriptor folder (/proc/PID/fd/N, or a thread's /proc/PID/task/TID/fd/N).
#pragma once

#include <optional>
#include <string>

namespace bundra {

struct OtherOpenFile {
  // This process's descriptor for the very same open file (same offset, same status flags), as
  // kcmp(2) tells; none where it is not held here or where kcmp is not available.
  std::optional<int> held_as;
  // Whether it appends: O_APPEND among the flags that its fdinfo entry shows.
  bool appends = false;
};

// `folder` is the open descriptor folder (a /proc folder), `name` the entry in it.
OtherOpenFile inspect_other_open_file(int folder, const std::string& name);

}  // namespace bundra
