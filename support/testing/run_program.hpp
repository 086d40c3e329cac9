// Runs another program to completion for a test: standard input empty, standard output and error
// captured, the exit status returned.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support::testing {

struct ProgramRun {
  int exit_status = -1;  // -1 when the program could not start or did not exit normally
  std::string out;
  std::string err;  // when the program could not start, why
  long peak_memory_kib = -1;  // the most memory the program held at once (its peak resident set)
};

struct ProgramOptions {
  // Every variable the program sees, "NAME=value"; this process's own when absent.
  std::optional<std::vector<std::string>> environment = std::nullopt;
  // Where the program starts; this process's own working folder when empty.
  std::filesystem::path working_folder = {};
  // Standard error goes to this file instead of being captured (say "/dev/full"); `err` stays empty.
  std::optional<std::string> stderr_path = std::nullopt;
  // Runs the program on one processor only, the first this thread may use.
  bool one_cpu = false;
};

// Runs `argv` and waits for it; argv[0] is looked up on PATH when it holds no slash.
ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// What a slow reader of a full pipe receives: `argv` runs as run_program runs it, but with its
// standard output (`stream` 1) or error (2) on a pipe that was set not to block and filled before
// the program started, and that is read only half a second after that. The stream's text in `run`
// is what arrived after the filling.
struct SlowReaderRun {
  ProgramRun run;
  bool filled_first = false;  // the pipe was full when the program began
};
SlowReaderRun run_with_slow_reader(const std::vector<std::string>& argv, int stream, const ProgramOptions& options = {});

// This process's environment without the variables whose names start with any of `prefixes`,
// then `additions` ("NAME=value").
std::vector<std::string> environment_without_prefixes(const std::vector<std::string_view>& prefixes,
                                                      const std::vector<std::string>& additions = {});

}  // namespace support::testing
