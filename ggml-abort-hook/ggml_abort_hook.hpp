// What the process shows when llama.cpp, whisper.cpp or ggml gives up on an assertion that no
// check caught.
#pragma once

namespace ggml_abort_hook {

// Replaces ggml's own reaction to a failed assertion, which starts a debugger on the process
// (its output lands on standard output), by one line on standard error. The process still ends.
// Every entry point into ggml calls this first; only the first call does anything.
void install();

}  // namespace ggml_abort_hook
