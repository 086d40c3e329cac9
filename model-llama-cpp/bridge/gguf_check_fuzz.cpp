// The GGUF check, with ggml's GGUF reader beneath it: whatever the bytes, the check ends in a
// verdict, and the same bytes get the same verdict whether they are read from memory or from a
// file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ggml.h"
#include "model-llama-cpp/bridge/gguf_check.hpp"
#include "support/testing/fuzz_expect.hpp"
#include "support/testing/memory_file.hpp"

using support::testing::fuzz_expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader explains every refusal on standard error; millions of them drown the fuzzer's own lines.
  ggml_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const llama_bridge::GgufVerdict from_memory = llama_bridge::check_gguf_bytes(data, size);

  static const support::testing::MemoryFile file;
  file.write(std::string_view(reinterpret_cast<const char*>(data), size));
  const llama_bridge::GgufVerdict from_file = llama_bridge::check_gguf_file(file.path().c_str());
  fuzz_expect(from_file == from_memory, "bytes in memory and in a file get the same verdict");
  return 0;
}
