/*
 * Runs each model generator over a table of command lines, each in its own fresh folder, and
 * checks its exit status, the files it left there and its messages. A success that made no file
 * counts as help, so it must print the usage on standard output. Status 2 is a refusal, which must
 * point to --help on standard error.
 */
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testing/run_program.hpp"

namespace {

namespace fs = std::filesystem;
using support::testing::ProgramRun;
using support::testing::run_program;
using ::testing::HasSubstr;

// A fresh folder the generator runs in, so that any file it makes shows up there.
class WorkFolder {
 public:
  WorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "model_generators.XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, which is why pattern is a mutable string;
    // when it fails, path_ stays empty.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~WorkFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  // Copying is refused because each copy would remove the same folder.
  WorkFolder& operator=(const WorkFolder&) = delete;

  const fs::path& path() const { return path_; }

  std::set<std::string> files() const {
    std::set<std::string> names;
    // Only the top level is listed, by bare file name, so the set compares directly with
    // files_made.
    for (const auto& entry : fs::directory_iterator(path_)) names.insert(entry.path().filename().string());
    return names;
  }

 private:
  fs::path path_;
};

struct GeneratorCase {
  std::string program;
  std::vector<std::string> arguments;
  int exit_status;
  // The names expected in the work folder after the run; empty for help and for refusals.
  std::set<std::string> files_made;
};

TEST(ModelGenerators, AnswerHelpRefuseWhatTheyDoNotKnowAndWriteOnlyWhenAskedToWrite) {
  const std::vector<GeneratorCase> cases = {
      {TINY_GGUF, {"--help"}, 0, {}},
      {TINY_GGUF, {"model.gguf", "--help"}, 0, {}},
      {TINY_GGUF, {"model.gguf", "--bogus", "1"}, 2, {}},
      {TINY_GGUF, {"--bogus"}, 2, {}},
      {TINY_GGUF, {}, 2, {}},
      {TINY_GGUF, {"model.gguf", "--seed"}, 2, {}},
      {TINY_GGUF, {"model.gguf", "--seed", "12x"}, 2, {}},
      {TINY_GGUF, {"model.gguf", "--favour", "loud"}, 2, {}},
      {TINY_GGUF, {"model.gguf", "--head-count", "3"}, 2, {}},
      {TINY_GGUF, {"model.gguf", "--favour", "long-piece", "--context-length", "0"}, 0, {"model.gguf"}},
      {TINY_WHISPER, {"--help"}, 0, {}},
      {TINY_WHISPER, {"-h"}, 0, {}},
      {TINY_WHISPER, {"model.bin", "--bogus", "1"}, 2, {}},
      {TINY_WHISPER, {"model.bin", "7", "extra"}, 2, {}},
      {TINY_WHISPER, {"model.bin", "seven"}, 2, {}},
      {TINY_WHISPER, {"model.bin", "--state", "0"}, 2, {}},
      {TINY_WHISPER, {"model.bin", "--heads", "3"}, 2, {}},
      {TINY_WHISPER, {"model.bin", "7", "--state", "32", "--heads", "4"}, 0, {"model.bin"}},
      {TINY_WHISPER, {"model.bin", "--type", "f64"}, 2, {}},
      {TINY_WHISPER, {"model.bin", "--type", "q4_K"}, 2, {}},  // 16 weights do not fill a block of 256
      {TINY_WHISPER, {"model.bin", "--type", "q4_0", "--state", "32", "--zero-weights"}, 0, {"model.bin"}},
  };
  for (const GeneratorCase& c : cases) {
    const WorkFolder folder;
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ProgramRun run = run_program(argv, {.working_folder = folder.path()});
    // Every case shares one test, so the printed argv tags each failure with the case that caused
    // it.
    const std::string shown = ::testing::PrintToString(argv);
    EXPECT_EQ(run.exit_status, c.exit_status) << shown << "\n" << run.err;
    EXPECT_EQ(folder.files(), c.files_made) << shown;
    // A success that wrote nothing must have answered a help request.
    if (c.exit_status == 0 && c.files_made.empty()) {
      EXPECT_THAT(run.out, HasSubstr("Usage: ")) << shown;
      EXPECT_THAT(run.out, HasSubstr("OUTPUT")) << shown;
    }
    if (c.exit_status == 2) {
      EXPECT_THAT(run.err, HasSubstr("Run with --help")) << shown;
    }
  }
}

}  // namespace
