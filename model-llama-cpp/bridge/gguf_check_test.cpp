// The GGUF check through both of its entry points: a file, and the same bytes in memory.
#include "model-llama-cpp/bridge/gguf_check.hpp"
#include "model-llama-cpp/bridge/gguf_splits.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model-llama-cpp/test_models.hpp"

namespace model_llama_cpp::test {
namespace {

std::vector<char> file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(GgufCheck, PassesTheTinyModelAndRefusesEachCorruptedCopy) {
  for (const char* model : {"plain-text", "no-context", "long-piece"}) {
    const std::vector<char> bytes = file_bytes(tiny_model(model));
    EXPECT_TRUE(llama_bridge::check_gguf_file(tiny_model(model).c_str())) << model;
    EXPECT_TRUE(llama_bridge::check_gguf_bytes(bytes.data(), bytes.size())) << model;
  }
  std::istringstream names(GGUF_CORRUPTIONS);
  for (std::string name; std::getline(names, name, ',');) {
    const std::string path = std::string(TINY_MODEL_DIR) + "/corrupted/" + name + ".gguf";
    const std::vector<char> bytes = file_bytes(path);
    const auto from_file = llama_bridge::check_gguf_file(path.c_str());
    const auto from_bytes = llama_bridge::check_gguf_bytes(bytes.data(), bytes.size());
    ASSERT_FALSE(from_file) << name;
    ASSERT_FALSE(from_bytes) << name;
    EXPECT_EQ(from_file.error(), from_bytes.error()) << name;
  }
  const std::string not_gguf = "GGUF but not really";
  EXPECT_FALSE(llama_bridge::check_gguf_bytes(not_gguf.data(), not_gguf.size()));
}

// A model split over two files: llama.cpp reads the second file's number before it owns that
// file's metadata, so the split check reads it first; the sound split passes.
TEST(GgufCheck, PassesASoundSplitAndRefusesASecondFileWithoutItsOwnNumber) {
  std::istringstream names(GGUF_SPLITS);
  int cases = 0;
  for (std::string name; std::getline(names, name, ',');) {
    const std::string path = std::string(TINY_MODEL_DIR) + "/split/" + name + "-00001-of-00002.gguf";
    const llama_bridge::GgufHandle first = llama_bridge::read_gguf_metadata(path.c_str());
    ASSERT_TRUE(first) << name;
    EXPECT_TRUE(llama_bridge::check_gguf_metadata(first.get())) << name;
    EXPECT_EQ(llama_bridge::check_gguf_splits(path, first.get()).has_value(), name == "split") << name;
    ++cases;
  }
  EXPECT_EQ(cases, 4);
}

}  // namespace
}  // namespace model_llama_cpp::test
