// What the process shows when llama.cpp, whisper.cpp or ggml gives up on an assertion that no
// check caught.
#pragma once

#include <string_view>

namespace ggml_abort_hook {

// Replaces ggml's own reaction to a failed assertion, which starts a debugger on the process
// (its output lands on standard output), by one line on standard error. The process still ends.
// Every entry point into ggml calls this first; only the first call does anything.
void install();

// Writes the line, without its line feed, where the program shows its errors. ggml's message may
// quote a model file's tensor names, so a program that shows outside text escaped sets one first
// thing; without it the line goes to standard error as it stands.
using LineWriter = void (*)(std::string_view line);
void set_line_writer(LineWriter writer);

}  // namespace ggml_abort_hook
