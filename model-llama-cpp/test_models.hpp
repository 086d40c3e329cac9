// The tiny models that the build writes for these tests (tools/tiny-gguf), and scratch files.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace model_llama_cpp::test {

// "plain-text": one printable byte per generated token and never an end of generation, with a
// training context of 4096. "no-context": the same without a training context.
// "end-of-generation": always ends at once. "long-piece": always a 300-byte piece.
// "huge-context": plain-text with a training context of 999,999,999, whose key and value cache
// no machine here could hold in full.
inline std::string tiny_model(std::string_view name) {
  return std::string(TINY_MODEL_DIR) + "/" + std::string(name) + ".gguf";
}

// A fresh folder per test process for scratch files.
inline std::filesystem::path scratch_dir() {
  static const std::filesystem::path dir = [] {
    auto path = std::filesystem::temp_directory_path() / ("llama_provider_test." + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

// A copy of a tiny model under a new path, which the bridge caches as a model of its own.
inline std::string fresh_model_copy(std::string_view model, std::string_view name) {
  const auto path = scratch_dir() / (std::string(name) + ".gguf");
  std::filesystem::copy_file(tiny_model(model), path, std::filesystem::copy_options::overwrite_existing);
  return path.string();
}

// A file that is no GGUF model at all.
inline std::string unloadable_model() {
  const auto path = scratch_dir() / "not-a-model.gguf";
  std::ofstream(path) << "this is not a model\n";
  return path.string();
}

}  // namespace model_llama_cpp::test
