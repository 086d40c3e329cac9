#include "ggml-abort-hook/ggml_abort_hook.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "ggml.h"

namespace ggml_abort_hook {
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

void install() {
  static std::once_flag installed;
  std::call_once(installed, [] { ggml_set_abort_callback(write_one_line); });
}

}  // namespace ggml_abort_hook
