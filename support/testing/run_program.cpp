/*
 * Starts a program with posix_spawnp, with standard input from /dev/null and standard output and
 * error sent to files in a temporary folder that is removed on return. It then waits for the
 * program and reads those files back into a ProgramRun. Options can replace the environment,
 * change the working folder, send standard error to a named file, or pin the child to one
 * processor by narrowing this thread's affinity while it spawns. run_with_slow_reader runs
 * run_program on a bash and Python pipeline that fills a non-blocking pipe before the program
 * starts.
 */
#include "support/testing/run_program.hpp"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

extern char** environ;

namespace support::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, so a program that never wrote gives an empty
// string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The null-terminated array points into the buffers of `texts`, which must outlive it unchanged;
// the const_cast only meets the char* signature that posix_spawn takes.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (const std::string& text : texts) result.push_back(const_cast<char*>(text.c_str()));
  result.push_back(nullptr);
  return result;
}

// A private folder for the captured output, removed with it.
class CaptureFolder {
 public:
  CaptureFolder() {
    std::string pattern = (fs::temp_directory_path() / "run_program.XXXXXX").string();
    // mkdtemp replaces the X's in place and returns null on failure, which leaves path_ empty;
    // run_program checks for that.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~CaptureFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  CaptureFolder(const CaptureFolder&) = delete;
  CaptureFolder& operator=(const CaptureFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Holds this thread on its first processor until destroyed: a spawned child inherits the set.
class OneProcessor {
 public:
  explicit OneProcessor(bool wanted) {
    // Pid 0 means the calling thread. Only the first processor of the current set is kept, so a
    // thread limited to processors 2 and 5 is pinned to 2; saved_ is restored only when the
    // narrowing took effect.
    if (!wanted || sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessor() {
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t saved_{};
  bool pinned_ = false;
};

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
  ProgramRun run;
  if (argv.empty()) {
    run.err = "no program to run";
    return run;
  }
  const CaptureFolder capture;
  if (capture.path().empty()) {
    run.err = fmt::format("cannot make a folder for the output of {}: {}", argv[0], std::strerror(errno));
    return run;
  }
  const fs::path out_path = capture.path() / "out";
  const fs::path err_path = capture.path() / "err";
  // When stderr_path is set, the child's standard error is opened at that path, and `err` is never
  // read back below.
  const std::string err_target = options.stderr_path.value_or(err_path.string());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The chdir happens in the child before exec, so this process's own folder is untouched.
  if (!options.working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  }
  const std::vector<char*> args = pointers(argv);
  std::vector<char*> own_environment;
  if (options.environment) own_environment = pointers(*options.environment);
  char* const* envp = options.environment ? own_environment.data() : environ;

  pid_t pid = 0;
  int spawned = 0;
  {
    // The scope ends right after spawning, so this thread gets its processors back while the child
    // keeps the single one it inherited.
    const OneProcessor pinned(options.one_cpu);
    spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // posix_spawnp returns its error number instead of setting errno.
    run.err = fmt::format("cannot start {}: {}", argv[0], std::strerror(spawned));
    return run;
  }
  int wait_status = 0;
  rusage usage{};
  // A child killed by a signal leaves exit_status at -1; ru_maxrss is counted in kibibytes on
  // Linux.
  if (wait4(pid, &wait_status, 0, &usage) == pid) {
    if (WIFEXITED(wait_status)) run.exit_status = WEXITSTATUS(wait_status);
    run.peak_memory_kib = usage.ru_maxrss;
  }
  run.out = read_file(out_path);
  if (!options.stderr_path) run.err = read_file(err_path);
  return run;
}

SlowReaderRun run_with_slow_reader(const std::vector<std::string>& argv, int stream, const ProgramOptions& options) {
  SlowReaderRun result;
  const CaptureFolder capture;
  // Only 1 and 2 name a stream the script can redirect.
  if (capture.path().empty() || (stream != 1 && stream != 2)) {
    result.run.err = "cannot set up the pipe";
    return result;
  }
  // Python fills the pipe, marks that it has, and becomes the program; the reader waits for the mark.
  const std::string fill =
      "import os, sys\n"
      "fd, mark = int(sys.argv[1]), sys.argv[2]\n"
      "os.set_blocking(fd, False)\n"
      "try:\n"
      "    while True:\n"
      "        os.write(fd, bytes(4096))\n"
      "except BlockingIOError:\n"
      "    pass\n"
      "open(mark, 'w').close()\n"
      "os.execvp(sys.argv[3], sys.argv[3:])\n";
  // The positional arguments are $1 the Python program, $2 the fill script, $3 the stream, $4 the
  // mark file and $5 the file the reader writes, followed by the program's own argv. For stream 2,
  // the program's error goes into the pipe and its output goes to fd 3, which is the outer
  // standard output. pipefail makes the pipeline fail when the program fails, so exit_status is
  // not just cat's.
  const std::string script =
      "python=$1 fill=$2 stream=$3 mark=$4 piped=$5; shift 5; set -o pipefail\n"
      "reader() { until [ -e \"$mark\" ]; do sleep 0.1; done; sleep 0.5; exec cat >\"$piped\"; }\n"
      "if [ \"$stream\" = 1 ]; then \"$python\" -c \"$fill\" 1 \"$mark\" \"$@\" | reader\n"
      "else { \"$python\" -c \"$fill\" 2 \"$mark\" \"$@\" 2>&1 >&3 3>&- | reader; } 3>&1; fi\n";
  const fs::path mark = capture.path() / "filled";
  const fs::path piped = capture.path() / "piped";
  std::vector<std::string> command = {"bash", "-c", script, "bash", PYTHON3_PROGRAM, fill, std::to_string(stream),
                                      mark.string(), piped.string()};
  command.insert(command.end(), argv.begin(), argv.end());
  result.run = run_program(command, options);
  const std::string arrived = read_file(piped);
  // The filling is all zero bytes, so the first non-zero byte marks where the program's text
  // starts. For example, 65536 zeros followed by "line\n" give 65536, filled_first true and the
  // text "line\n"; an empty file gives 0 and false.
  const std::size_t text = std::min(arrived.find_first_not_of('\0'), arrived.size());
  result.filled_first = text > 0;
  (stream == 1 ? result.run.out : result.run.err) = arrived.substr(text);
  return result;
}

std::vector<std::string> environment_without_prefixes(const std::vector<std::string_view>& prefixes,
                                                      const std::vector<std::string>& additions) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto has_prefix = [&](std::string_view prefix) { return text.starts_with(prefix); };
    // Prefixes are matched against the whole "NAME=value" entry: "RUN_PROGRAM_TEST_" drops
    // "RUN_PROGRAM_TEST_DROPPED=1" and keeps "RUN_PROGRAM_KEPT=1".
    if (std::none_of(prefixes.begin(), prefixes.end(), has_prefix)) entries.emplace_back(text);
  }
  // Additions are appended after the kept entries without checking whether a name is already
  // present.
  entries.insert(entries.end(), additions.begin(), additions.end());
  return entries;
}

}  // namespace support::testing
