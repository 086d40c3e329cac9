/*
 * Turns CALL=ERROR words into system call numbers and errno values from two fixed tables, then
 * builds a classic BPF seccomp program from them. The program first checks the audit architecture
 * and lets a call from any other architecture through. It then compares the call number with each
 * chosen call in turn, returns the chosen errno on a match and allows everything else. A failure
 * must come from parse_syscall_failure, because calls().at throws on a name the table lacks.
 */
#include "tools/fail-syscalls/syscall_failures.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace tools {
namespace {

#if defined(__x86_64__)
// Compared with seccomp_data.arch, so that call numbers are matched only for the ABI they belong
// to.
constexpr unsigned THIS_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned THIS_ARCH = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture known for this processor"
#endif

const std::map<std::string_view, std::vector<long>>& calls() {
  // One name can stand for several calls, each needing its own check; rename lists SYS_rename only
  // where the architecture defines it.
  static const std::map<std::string_view, std::vector<long>> known = {
      {"fallocate", {SYS_fallocate}},
#if defined(SYS_rename)
      {"rename", {SYS_rename, SYS_renameat, SYS_renameat2}},
#else
      {"rename", {SYS_renameat, SYS_renameat2}},
#endif
      {"kcmp", {SYS_kcmp}},
      {"flock", {SYS_flock}},
  };
  return known;
}

const std::map<std::string_view, int>& errors() {
  static const std::map<std::string_view, int> known = {
      {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS}, {"EPERM", EPERM},
      {"EXDEV", EXDEV},           {"EBUSY", EBUSY},   {"ENOLCK", ENOLCK},
  };
  return known;
}

}  // namespace

std::expected<SyscallFailure, std::string> parse_syscall_failure(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::unexpected("expected CALL=ERROR, got " + std::string(text));
  const std::string_view call = text.substr(0, equals);
  const std::string_view error = text.substr(equals + 1);
  if (!calls().contains(call)) return std::unexpected("unknown system call " + std::string(call));
  const auto known = errors().find(error);
  if (known == errors().end()) return std::unexpected("unknown error " + std::string(error));
  return SyscallFailure{std::string(call), known->second};
}

std::expected<void, std::string> fail_syscalls(const std::vector<SyscallFailure>& failures) {
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const SyscallFailure& failure : failures) {
    for (const long call : calls().at(failure.call)) {
      // Jump offsets count from the next instruction: a match falls into the return below, and a
      // mismatch skips it to the next comparison.
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
      // SECCOMP_RET_DATA keeps only the low bits, which the kernel hands back as the errno.
      const unsigned error = static_cast<unsigned>(failure.error) & SECCOMP_RET_DATA;
      program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error));
    }
  }
  // Reached only when no chosen call matched.
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    return std::unexpected(std::string("cannot install the filter: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace tools
