// What the process shows when llama.cpp or ggml gives up on an assertion that no check caught.
#pragma once

namespace llama_bridge {

// Replaces ggml's own reaction to a failed assertion, which starts a debugger on the process
// (its output lands on standard output), by one line on standard error. The process still ends.
void install_abort_hook();

}  // namespace llama_bridge
