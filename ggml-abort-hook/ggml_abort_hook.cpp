#include "model-llama-cpp/bridge/abort_hook.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "ggml.h"

namespace llama_bridge {
namespace {

// ggml aborts right after this returns. Several worker threads may fail the same assertion at
// once: the first one writes the line and the others wait for the end, so there is one line.
void write_one_line(const char* message) {
  static std::atomic_flag written = ATOMIC_FLAG_INIT;
  if (written.test_and_set()) {
    while (true) pause();
  }
  std::fprintf(stderr, "error: ggml aborted: %s\n", message);
  std::fflush(stderr);
}

}  // namespace

void install_abort_hook() { ggml_set_abort_callback(write_one_line); }

}  // namespace llama_bridge
