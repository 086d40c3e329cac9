// Real inputs for the speech tests: a tiny random-weight whisper model written by the project's
// generator, and recordings spoken by espeak-ng and reshaped by sox.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace speech::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a program with its output discarded; true when it exits with status 0.
bool run_quietly(const std::vector<std::string>& argv);

// Writes the tiny whisper model (a few MB) to `path`; the same seed and options (those of
// tools/whisper-tiny-model, such as --type) give the same bytes.
void write_tiny_whisper_model(const std::filesystem::path& path, unsigned seed = 42,
                              const std::vector<std::string>& options = {});

// espeak-ng's 22,050 Hz mono WAV of `text`.
void speak_wav(const std::filesystem::path& path, std::string_view text);

// sox rewrites `input` into `output` with the output options given (rate, channels, type).
void convert_audio(const std::filesystem::path& input, const std::filesystem::path& output,
                   const std::vector<std::string>& output_options);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

}  // namespace speech::testing
