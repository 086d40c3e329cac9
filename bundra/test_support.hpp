// Helpers shared by the packer's tests: a scratch folder, files written into it, key pairs,
// running a program with its output captured, and reading an archive back with python3's
// tarfile module.
#pragma once

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "signed-docs/multibase.hpp"
#include "support/testing/run_program.hpp"

namespace bundra::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / fmt::format("bundra-test-{:08x}{:08x}", random(), random());
    fs::create_directories(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes `bytes` to `path`, creating the folders above it.
inline void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// The paths of everything below `folder`, relative to it, without following symbolic links.
inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.insert(entry.path().lexically_relative(folder).string());
  }
  return names;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using support::testing::ProgramRun;

// Runs `program` with `args` in `working_folder` (this process's own when empty), standard input
// empty, standard output and error captured. `scratch` is the caller's folder; the output is
// captured in a private one, so nothing appears among the files a run may pack.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              [[maybe_unused]] const fs::path& scratch, const fs::path& working_folder = {}) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return support::testing::run_program(argv, {.working_folder = working_folder});
}

// Starts `argv` (a path, not looked up) with its standard streams on /dev/null and SIGINT, SIGTERM
// and SIGHUP as the system sets them, whatever this process ignores; -1 when it cannot start. A
// forked child, unlike a spawned one, starts its peak memory count from what this process holds
// now, not from the most it ever held.
inline pid_t start_program(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_RDWR);
  for (const int fd : {0, 1, 2}) ::dup2(null, fd);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(pointers.front(), pointers.data());
  ::_exit(127);
}

struct Ending {
  int status = 0;  // as waitpid gives it
  long peak_memory_kib = 0;
};

inline Ending wait_for(pid_t pid) {
  Ending ending;
  struct rusage usage {};
  while (::wait4(pid, &ending.status, 0, &usage) < 0 && errno == EINTR) {
  }
  ending.peak_memory_kib = usage.ru_maxrss;
  return ending;
}

// Sends `signal` to the child `pid` as soon as it holds a file in `folder` open, that is, while it
// writes one there; false when the child ended first or took more than five minutes.
inline bool signal_while_writing(pid_t pid, const fs::path& folder, int signal) {
  const std::string prefix = fs::canonical(folder).string() + "/";
  const fs::path open_files = fmt::format("/proc/{}/fd", pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code unlisted;
    for (fs::directory_iterator entry(open_files, unlisted), end; !unlisted && entry != end; entry.increment(unlisted)) {
      std::error_code unread;
      if (fs::read_symlink(entry->path(), unread).string().starts_with(prefix) && !unread) {
        return ::kill(pid, signal) == 0;
      }
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      return false;
    }
  }
  return false;
}

// Starts a run with `start` (which also sets the scene) and stops it with `signal` while it writes
// in `folder`. On a busy machine a write can end before the test looks, so up to five runs are
// started; one that ended by itself must have succeeded. Gives the stopped run's ending, or
// nothing when every run ended first.
inline std::optional<Ending> stop_a_run_while_it_writes(const std::function<pid_t()>& start, const fs::path& folder,
                                                        int signal) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const pid_t run = start();
    if (run <= 0) return std::nullopt;
    const bool signalled = signal_while_writing(run, folder, signal);
    const Ending ending = wait_for(run);
    if (signalled) return ending;
    EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0) << "a run that was not stopped failed";
  }
  return std::nullopt;
}

// One archive member as python3's tarfile reads it.
struct TarMember {
  std::string name;
  std::uint64_t size = 0;
  unsigned mode = 0;
  unsigned uid = 0;
  unsigned gid = 0;
  std::int64_t mtime = -1;
  std::string type;  // tarfile's type byte, "0" for a regular file
  std::string data;
};

// Lists `archive` with python3's tarfile module (an implementation independent of ours).
inline std::vector<TarMember> read_archive_with_tarfile(const fs::path& archive) {
  const std::string script =
      "import base64, json, sys, tarfile\n"
      "members = []\n"
      "with tarfile.open(sys.argv[1], 'r:') as tar:\n"
      "    for m in tar.getmembers():\n"
      "        data = tar.extractfile(m).read() if m.isreg() else b''\n"
      "        members.append({'name': m.name, 'size': m.size, 'mode': m.mode, 'uid': m.uid, 'gid': m.gid,\n"
      "                        'mtime': m.mtime, 'type': m.type.decode(),\n"
      "                        'data': 'u' + base64.urlsafe_b64encode(data).decode().rstrip('=')})\n"
      "print(json.dumps(members))\n";
  const fs::path script_path = archive.parent_path() / ".read_archive.py";
  write_file(script_path, script);
  const ProgramRun run = run_program(PYTHON3_PROGRAM, {script_path.string(), archive.string()}, archive.parent_path());
  fs::remove(script_path);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::vector<TarMember> members;
  if (run.exit_status != 0) return members;
  for (const nlohmann::json& member : nlohmann::json::parse(run.out)) {
    const auto data = signed_docs::multibase_decode(member.at("data").get<std::string>()).value();
    members.push_back({member.at("name"), member.at("size"), member.at("mode"), member.at("uid"), member.at("gid"),
                       member.at("mtime"), member.at("type"), std::string(data.begin(), data.end())});
  }
  return members;
}

}  // namespace bundra::testing
