// Making chosen system calls fail with a chosen error, for this process and whatever it starts:
// a way to try a program on a file system or a kernel that lacks something (fallocate, rename,
// kcmp) without having one at hand.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct SyscallFailure {
  std::string call;  // "fallocate", "rename" (every rename call), "kcmp", "flock"
  int error = 0;     // the errno the call returns instead of running
};

// Reads "CALL=ERROR", ERROR a name such as EOPNOTSUPP.
std::expected<SyscallFailure, std::string> parse_syscall_failure(std::string_view text);

// Installs a seccomp filter that makes each call fail with its error; the filter holds for the
// rest of the process's life and across exec. Sets no_new_privs, as a filter needs.
std::expected<void, std::string> fail_syscalls(const std::vector<SyscallFailure>& failures);

}  // namespace tools
