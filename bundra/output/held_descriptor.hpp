// Telling whether an output path names a descriptor that this process holds already.
//
// Such a path leads into this process's own descriptor folder (/proc/PID/fd, or a thread's
// /proc/PID/task/TID/fd), however it is spelled: /dev/stdout, /dev/fd/3, /proc/self/fd/3,
// /proc/thread-self/fd/3, /dev/fd/../fd/3, or d/3 where d is a link to /dev/fd. Whoever handed the
// descriptor over placed it where the package belongs, so it is written through itself and never
// reopened.
#pragma once

#include <filesystem>
#include <optional>

namespace bundra {

struct NamedDescriptor {
  int number = -1;
  // Whether this process held it when the path was looked at, asked before anything was opened:
  // the folder opened to look would otherwise take a free number and pass for the descriptor.
  bool open = false;

  bool operator==(const NamedDescriptor&) const = default;
};

// The descriptor that `path` names, open or not. Known by the folder that the path leads to,
// compared by identity with this process's descriptor folders, and, so that it holds where /proc
// is not mounted, by the usual spellings (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, /proc/thread-self/fd/N, /proc/PID/fd/N with this process's PID).
std::optional<NamedDescriptor> named_descriptor(const std::filesystem::path& path);

}  // namespace bundra
