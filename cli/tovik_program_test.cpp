// Runs the built program and checks what it writes and how it exits.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_args.hpp"

extern char** environ;

namespace cli {
namespace {

using ::testing::StartsWith;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `argv` with standard output and standard error captured in files.
Finished run(const std::vector<std::string>& argv) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tovik_program_test." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  Finished finished;
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << argv[0];
  int wait_status = 0;
  if (spawned == 0 && waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
    finished.status = WEXITSTATUS(wait_status);
  }
  finished.out = read_file(dir / "out");
  finished.err = read_file(dir / "err");
  std::filesystem::remove_all(dir);
  return finished;
}

Finished run_tovik(std::vector<std::string> args) {
  args.insert(args.begin(), TOVIK_PROGRAM);
  return run(args);
}

TEST(TovikProgram, PrintsOneResultAndExitsWithItsStatus) {
  const std::string help = render_top_level_help();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Every text is printed once with one line feed added, even when it ends in one already.
  const std::vector<Case> cases = {
      {{"--version"}, 0, "tovik 0.1.0\n\n", ""},
      {{}, 0, help + "\n", ""},
      {{"help", "--model-url", "x"}, 0, help + "\n", ""},
      {{"foo"}, 2, "", "error: unknown command: foo\n\n" + help + "\n"},
      {{"--"}, 2, "", "error: " + help + "\n"},
      {{"run-text", "--text", " "}, 2, "", "error: run-text requires --text\n"},
      {{"tools"}, 2, "", "error: tools is not built yet\n"},
  };
  for (const Case& c : cases) {
    Finished finished = run_tovik(c.args);
    EXPECT_EQ(finished.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(finished.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(finished.err, c.err) << ::testing::PrintToString(c.args);
  }
}

TEST(TovikProgram, ParserErrorsArePrefixedTwice) {
  Finished finished = run_tovik({"run-text", "--model-context-tokens", "4294967296"});
  EXPECT_EQ(finished.status, 2);
  EXPECT_EQ(finished.out, "");
  EXPECT_THAT(finished.err, StartsWith("error: error: invalid value '4294967296' for '--model-context-tokens "));
  EXPECT_TRUE(finished.err.ends_with("For more information, try '--help'.\n\n"));
}

TEST(TovikProgram, ReportsARunTimeThatCannotStart) {
  // Thread stacks larger than the address space allowed: no worker thread can start.
  Finished finished = run(
      {"/bin/sh", "-c", std::string("ulimit -v 200000 && ulimit -s 1000000 && exec ") + TOVIK_PROGRAM + " --version"});
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.out, "");
  EXPECT_THAT(finished.err, StartsWith("Failed building the Runtime: "));
  EXPECT_GT(finished.err.size(), std::string("Failed building the Runtime: \n").size());
}

}  // namespace
}  // namespace cli
