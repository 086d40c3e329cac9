/*
 * Tests run_program and its helpers by running sh, nproc and Python children. The tests cover
 * captured streams and exit status, a replaced environment and working folder, standard error sent
 * to a file, one-processor pinning, programs that fail to start or die by signal, the slow-reader
 * pipe, and filtering of the environment.
 */
#include "support/testing/run_program.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace support::testing {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

// Standard input is empty: cat copies nothing and ends.
TEST(RunProgram, CapturesBothStreamsAndTheExitStatus) {
  const ProgramRun run = run_program({"sh", "-c", "printf 'out\\n'; cat; printf 'err' >&2; exit 3"});
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.out, "out\n");
  EXPECT_EQ(run.err, "err");
}

TEST(RunProgram, GivesTheChildTheEnvironmentAndFolderAsked) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  // The environment holds only ONLY, so HOME expands to "unset"; pwd -P and canonical both resolve
  // links in the temporary folder's path, so the two sides compare equal.
  const ProgramRun run = run_program({"/bin/sh", "-c", "printf '%s|%s|%s' \"$ONLY\" \"${HOME-unset}\" \"$(pwd -P)\""},
                                     {.environment = std::vector<std::string>{"ONLY=this"}, .working_folder = folder});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "this|unset|" + std::filesystem::canonical(folder).string());
}

TEST(RunProgram, SendsStandardErrorToTheFileAsked) {
  // Writes to /dev/full fail, so echo fails and the script exits 4; `err` stays empty because the
  // named file is not read back.
  const ProgramRun run = run_program({"sh", "-c", "echo lost >&2 || exit 4"}, {.stderr_path = "/dev/full"});
  EXPECT_EQ(run.exit_status, 4);
  EXPECT_EQ(run.err, "");
}

TEST(RunProgram, RunsOnOneProcessorWhenAsked) {
  // nproc counts the processors it may run on, so pinning shows as "1".
  EXPECT_EQ(run_program({"nproc"}, {.one_cpu = true}).out, "1\n");
  EXPECT_EQ(run_program({"nproc"}).out, run_program({"nproc"}, {.one_cpu = false}).out);
}

TEST(RunProgram, ReportsAProgramThatCannotStart) {
  const ProgramRun run = run_program({"no-such-program-anywhere"});
  EXPECT_EQ(run.exit_status, -1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, StartsWith("cannot start no-such-program-anywhere: "));
}

TEST(RunProgram, ReportsAProgramKilledBySignal) {
  // Death by signal is not a normal exit, so exit_status stays at -1.
  EXPECT_EQ(run_program({"sh", "-c", "kill -9 $$"}).exit_status, -1);
}

// A writer that waits until a non-blocking pipe takes more gets all of its text through; one that
// gives up at the first refusal gets nothing through, and fails.
TEST(RunWithSlowReader, ShowsWhatArrivesThroughAFullPipe) {
  // Takes the descriptor number from argv[1], waits in select until it is writable and retries
  // after each refusal; 20000 five-byte lines are more than the filled pipe can hold at once.
  const std::string waiting =
      "import os, select, sys\n"
      "data = b'line\\n' * 20000\n"
      "while data:\n"
      "    select.select([], [int(sys.argv[1])], [])\n"
      "    try:\n"
      "        data = data[os.write(int(sys.argv[1]), data):]\n"
      "    except BlockingIOError:\n"
      "        pass\n";
  // A single write into the full non-blocking pipe raises BlockingIOError, which is not caught, so
  // Python exits non-zero and nothing arrives.
  const std::string impatient = "import os, sys; os.write(int(sys.argv[1]), b'line\\n')";
  for (const int stream : {1, 2}) {
    const SlowReaderRun waited = run_with_slow_reader({PYTHON3_PROGRAM, "-c", waiting, std::to_string(stream)}, stream);
    EXPECT_TRUE(waited.filled_first) << stream;
    EXPECT_EQ(waited.run.exit_status, 0) << stream;
    std::string expected;
    for (int line = 0; line < 20000; ++line) expected += "line\n";
    EXPECT_TRUE((stream == 1 ? waited.run.out : waited.run.err) == expected) << stream;

    const SlowReaderRun gave_up = run_with_slow_reader({PYTHON3_PROGRAM, "-c", impatient, std::to_string(stream)}, stream);
    EXPECT_NE(gave_up.run.exit_status, 0) << stream;
    EXPECT_EQ(stream == 1 ? gave_up.run.out : gave_up.run.err, "") << stream;
  }
}

TEST(EnvironmentWithoutPrefixes, DropsTheNamedVariablesAndAddsTheGivenOnes) {
  // setenv changes the environ that environment_without_prefixes reads.
  ASSERT_EQ(setenv("RUN_PROGRAM_TEST_DROPPED", "1", 1), 0);
  ASSERT_EQ(setenv("RUN_PROGRAM_KEPT", "1", 1), 0);
  const std::vector<std::string> environment =
      environment_without_prefixes({"RUN_PROGRAM_TEST_", "NO_SUCH_"}, {"RUN_PROGRAM_TEST_ADDED=2"});
  EXPECT_THAT(environment, Not(Contains("RUN_PROGRAM_TEST_DROPPED=1")));
  EXPECT_THAT(environment, Contains("RUN_PROGRAM_KEPT=1"));
  EXPECT_EQ(environment.back(), "RUN_PROGRAM_TEST_ADDED=2");
}

}  // namespace
}  // namespace support::testing
