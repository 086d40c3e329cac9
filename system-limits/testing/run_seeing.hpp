// Running a program that sees a fake system tree as the machine's own /proc and /sys/fs/cgroup, so
// that the limits it reads are the tree's and never the host's.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "system-limits/testing/fake_system_tree.hpp"

namespace system_limits::testing {

// Exit status of a run whose mounts were refused.
inline constexpr int MOUNTS_REFUSED = 125;

// The command line that runs `argv` in a mount namespace of its own (inside a user namespace, so
// that no privilege is needed where the kernel allows those) that shows the tree's proc/ as /proc
// (an empty one when the tree has none) and its sys/fs/cgroup/ as /sys/fs/cgroup. `shell_limits`
// (say "ulimit -v 4194304") runs first.
inline std::vector<std::string> seeing_command(const FakeSystemTree& tree, std::vector<std::string> argv,
                                               std::string_view shell_limits) {
  const std::filesystem::path root = tree.roots().root;
  std::filesystem::create_directories(root / "proc");
  std::filesystem::create_directories(root / "sys/fs/cgroup");
  const std::string script = "mount --bind \"$1/proc\" /proc && mount --bind \"$1/sys/fs/cgroup\" /sys/fs/cgroup || exit " +
                             std::to_string(MOUNTS_REFUSED) + "\n" + std::string(shell_limits) +
                             "\n"
                             "shift\n"
                             "exec \"$@\"\n";
  std::vector<std::string> command = {"unshare", "-Urm", "/bin/sh", "-c", script, "sh", root.string()};
  command.insert(command.end(), std::make_move_iterator(argv.begin()), std::make_move_iterator(argv.end()));
  return command;
}

// Whether this machine lets such a command make its namespaces.
inline bool can_run_seeing() {
  const FakeSystemTree tree;
  std::vector<std::string> command = seeing_command(tree, {"/bin/true"}, "");
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv.front(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Any other failure (ECHILD where SIGCHLD is ignored) leaves the status unknown.
  return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace system_limits::testing
