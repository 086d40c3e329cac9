#include "ggml-abort-hook/ggml_abort_hook.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "ggml.h"

namespace ggml_abort_hook {
namespace {

std::atomic<LineWriter> line_writer = nullptr;

// ggml aborts right after this returns. Several worker threads may fail the same assertion at
// once: the first one writes the line and the others wait for the end, so there is one line.
void write_one_line(const char* message) {
  static std::atomic_flag written = ATOMIC_FLAG_INIT;
  if (written.test_and_set()) {
    while (true) pause();
  }
  std::string line = std::string("error: ggml aborted: ") + message;
  while (line.ends_with('\n')) line.pop_back();  // many of ggml's messages end in one
  if (const LineWriter writer = line_writer.load()) {
    writer(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

void install() {
  static std::once_flag installed;
  std::call_once(installed, [] { ggml_set_abort_callback(write_one_line); });
}

void set_line_writer(LineWriter writer) { line_writer.store(writer); }

}  // namespace ggml_abort_hook
