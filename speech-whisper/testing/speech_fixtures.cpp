/*
 * Test fixtures: a scratch directory with a unique name that is removed on destruction, and
 * helpers that make models and audio by running external programs. Any helper step that fails
 * throws instead of returning a partial result.
 */
#include "speech-whisper/testing/speech_fixtures.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "support/testing/run_program.hpp"

namespace speech::testing {
namespace {

// The atomic counter keeps ScratchDir names distinct within the process, also across threads, and
// the pid keeps them apart between processes.
std::atomic<int> scratch_count{0};

// A fixture that cannot be made makes every test that needs it meaningless: stop loudly.
void require(bool done, std::string_view what) {
  if (!done) throw std::runtime_error(fmt::format("test fixture failed: {}", what));
}

}  // namespace

ScratchDir::ScratchDir()
    : path_(std::filesystem::temp_directory_path() /
            fmt::format("speech_test.{}.{}", getpid(), scratch_count.fetch_add(1))) {
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // Removal errors are swallowed, because a destructor must not throw and a leftover temporary
  // directory should not fail a test.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool run_quietly(const std::vector<std::string>& argv) {
  return support::testing::run_program(argv).exit_status == 0;
}

void write_tiny_whisper_model(const std::filesystem::path& path, unsigned seed,
                              const std::vector<std::string>& options) {
  // The output path and the seed come first, and any extra options follow them.
  std::vector<std::string> argv = {TINY_WHISPER_MODEL_TOOL, path.string(), std::to_string(seed)};
  argv.insert(argv.end(), options.begin(), options.end());
  require(run_quietly(argv), "tiny whisper model");
}

void speak_wav(const std::filesystem::path& path, std::string_view text) {
  // With -w, espeak-ng writes the spoken text to a WAV file instead of playing it.
  require(run_quietly({"espeak-ng", "-w", path.string(), std::string(text)}), "espeak-ng");
}

void convert_audio(const std::filesystem::path& input, const std::filesystem::path& output,
                   const std::vector<std::string>& output_options) {
  std::vector<std::string> argv = {"sox", input.string()};
  argv.insert(argv.end(), output_options.begin(), output_options.end());
  // sox applies options to the file that follows them, so the output options must come before the
  // output path.
  argv.push_back(output.string());
  require(run_quietly(argv), "sox");
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened throws instead of yielding an empty buffer.
  require(in.good(), path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace speech::testing
