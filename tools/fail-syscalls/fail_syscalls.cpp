// Runs a program with chosen system calls failing:
//   fail_syscalls CALL=ERROR... [--] PROGRAM [ARGUMENT...]
// for example `fail_syscalls fallocate=EOPNOTSUPP -- bundra ...` acts as a file system that
// cannot reserve room.
#include <cstdio>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "tools/fail-syscalls/syscall_failures.hpp"

int main(int argc, char** argv) {
  std::vector<tools::SyscallFailure> failures;
  int next = 1;
  for (; next < argc && std::string_view(argv[next]).find('=') != std::string_view::npos; ++next) {
    auto failure = tools::parse_syscall_failure(argv[next]);
    if (!failure) {
      std::fprintf(stderr, "fail_syscalls: %s\n", failure.error().c_str());
      return 2;
    }
    failures.push_back(*failure);
  }
  if (next < argc && std::string_view(argv[next]) == "--") ++next;
  if (failures.empty() || next >= argc) {
    std::fprintf(stderr, "usage: fail_syscalls CALL=ERROR... [--] PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  if (auto installed = tools::fail_syscalls(failures); !installed) {
    std::fprintf(stderr, "fail_syscalls: %s\n", installed.error().c_str());
    return 2;
  }
  ::execvp(argv[next], argv + next);
  std::perror("fail_syscalls: exec");
  return 127;
}
