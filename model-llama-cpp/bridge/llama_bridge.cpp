/*
 * The C entry point checks its arguments, then runs one generation inside a catch-all so that no
 * exception crosses the C boundary. A generation sets up ggml and llama.cpp once per process,
 * tries one backend and, after a retryable failure, at most one fallback, joining both error texts
 * into one. The caller's `out` is written only on success and only when the text and its NUL fit;
 * an error text is cut to fit `err`. Trace lines go to the caller through the settings' trace.
 */
#include "model-llama-cpp/bridge/llama_bridge.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ggml-abort-hook/ggml_abort_hook.hpp"
#include "ggml-backend.h"
#include "llama.h"
#include "model-llama-cpp/bridge/backend_devices.hpp"
#include "model-llama-cpp/bridge/generation.hpp"

namespace llama_bridge {
namespace {

// llama.cpp and ggml would otherwise write their loading chatter on standard error.
void discard_log(ggml_log_level, const char*, void*) {}

// `call_once` makes concurrent first callers install the abort hook and load the backends exactly
// once, with the other callers waiting until that is done.
void initialise_backends_once() {
  static std::once_flag initialised;
  std::call_once(initialised, [] {
    ggml_abort_hook::install();
    llama_backend_init();
    ggml_backend_load_all();
  });
}

// One byte is kept for the NUL: "model path is empty" with err_length 6 copies "model" and puts
// the NUL at index 5. A null `err` or an err_length of 0 writes nothing.
void write_error(std::string_view text, char* err, std::size_t err_length) {
  if (err == nullptr || err_length == 0) return;
  const std::size_t copied = std::min(text.size(), err_length - 1);
  std::memcpy(err, text.data(), copied);
  err[copied] = '\0';
}

// Only these four statuses start a fallback; others, such as a concurrency refusal or a prompt
// that is too long, are returned from the first attempt as they are.
bool is_retryable(std::int32_t code) {
  return code == LLAMA_BRIDGE_MODEL_UNAVAILABLE || code == LLAMA_BRIDGE_CONTEXT_FAILED ||
         code == LLAMA_BRIDGE_PROMPT_DECODE_FAILED || code == LLAMA_BRIDGE_TOKEN_DECODE_FAILED;
}

struct Outcome {
  GenerationResult result;
  std::uint32_t backend = LLAMA_BRIDGE_BACKEND_AUTO;  // the backend that succeeded
};

// A preferred backend is tried alone first and then replaced by auto without it; auto is backed
// by the CPU. At most two attempts, the first one's slot given back before the second starts.
Outcome generate_with_fallback(const std::string& path, const std::string& prompt, std::uint32_t requested,
                               const GenerationSettings& settings) {
  // Only the numbers 1 to 4 count as a preferred backend; 0 and any other number, such as 7, are
  // tried as auto.
  const bool preferred = requested >= LLAMA_BRIDGE_BACKEND_CPU && requested <= LLAMA_BRIDGE_BACKEND_VULKAN;
  const std::uint32_t first_backend = preferred ? requested : std::uint32_t{LLAMA_BRIDGE_BACKEND_AUTO};
  GenerationResult first = generate_with_backend(path, prompt, first_backend, LLAMA_BRIDGE_BACKEND_AUTO, settings);
  if (first.code == LLAMA_BRIDGE_OK || !is_retryable(first.code)) return {std::move(first), first_backend};

  const std::string first_name(backend_name(first_backend));
  settings.trace("backend=" + first_name + " failed: " + first.error);
  // Worked cases: metal (2) is tried first, then auto with metal excluded; 7 is tried as auto
  // first, then cpu with auto excluded.
  const std::uint32_t second_backend = preferred ? LLAMA_BRIDGE_BACKEND_AUTO : LLAMA_BRIDGE_BACKEND_CPU;
  const std::uint32_t excluded = preferred ? requested : std::uint32_t{LLAMA_BRIDGE_BACKEND_AUTO};
  settings.trace("falling back to backend=" + std::string(backend_name(second_backend)));
  GenerationResult second = generate_with_backend(path, prompt, second_backend, excluded, settings);
  // When both attempts fail, the status is the second attempt's and the error names both failures,
  // the first attempt's first.
  if (second.code != LLAMA_BRIDGE_OK) {
    second.error = preferred ? "preferred backend " + first_name + " failed: " + first.error +
                                   "; auto fallback failed: " + second.error
                             : "auto backend failed: " + first.error + "; cpu fallback failed: " + second.error;
  }
  return {std::move(second), second_backend};
}

std::int32_t generate(const char* model_path, const char* prompt, std::uint32_t backend,
                      const GenerationSettings& settings, char* out, std::size_t out_length, std::string& error) {
  // The log sink is set on every call, before the backends are set up, so that loading writes
  // nothing on standard error.
  llama_log_set(discard_log, nullptr);
  initialise_backends_once();
  if (settings.trace) settings.trace("available_backends=" + describe_devices());

  Outcome outcome = generate_with_fallback(model_path, prompt, backend, settings);
  GenerationResult& result = outcome.result;
  if (result.code != LLAMA_BRIDGE_OK) {
    error = std::move(result.error);
    return result.code;
  }
  // The text needs one more byte for its NUL: 10 bytes of text fit in an out_length of 11, while
  // 10 gives OUTPUT_TOO_SMALL with `out` untouched.
  if (out_length < result.text.size() + 1) {
    error = "generation output buffer is too small";
    return LLAMA_BRIDGE_OUTPUT_TOO_SMALL;
  }
  settings.trace("backend=" + std::string(backend_name(outcome.backend)) +
                 " succeeded output_bytes=" + std::to_string(result.text.size()));
  std::memcpy(out, result.text.data(), result.text.size());
  out[result.text.size()] = '\0';
  return LLAMA_BRIDGE_OK;
}

}  // namespace
}  // namespace llama_bridge

extern "C" int32_t model_llama_cpp_generate(const char* model_path, const char* prompt, uint32_t context_tokens,
                                            uint32_t max_output_tokens, uint32_t max_concurrent_requests,
                                            uint32_t max_waiting_requests, uint32_t backend, int32_t threads,
                                            uint64_t memory_limit, LlamaBridgeTrace trace, void* trace_context,
                                            char* out, size_t out_length, char* err, size_t err_length) {
  using namespace llama_bridge;
  std::int32_t status = LLAMA_BRIDGE_OK;
  std::string error;
  // The checks run in order and the first failure wins, so a null path is reported even when the
  // prompt and the buffer are also missing.
  if (model_path == nullptr || model_path[0] == '\0') {
    status = LLAMA_BRIDGE_EMPTY_MODEL_PATH;
    error = "model path is empty";
  } else if (prompt == nullptr || prompt[0] == '\0') {
    status = LLAMA_BRIDGE_EMPTY_PROMPT;
    error = "prompt is empty";
  } else if (out == nullptr || out_length == 0) {
    status = LLAMA_BRIDGE_EMPTY_OUTPUT_BUFFER;
    error = "output buffer is empty";
  } else {
    // UINT64_MAX becomes "no known limit"; every other value, 0 included, is kept as a real limit.
    const GenerationSettings settings{
        .context_tokens = context_tokens,
        .max_output_tokens = max_output_tokens,
        .max_concurrent_requests = max_concurrent_requests,
        .max_waiting_requests = max_waiting_requests,
        .threads = threads,
        .memory_limit = memory_limit == LLAMA_BRIDGE_MEMORY_LIMIT_UNKNOWN ? std::nullopt
                                                                          : std::optional<std::uint64_t>(memory_limit),
        .trace = Trace{trace, trace_context},
    };
    // Nothing may be thrown across the C boundary. A load turns what it throws into a failed
    // load; what is left is memory exhausted, or llama.cpp throwing after the load.
    try {
      status = generate(model_path, prompt, backend, settings, out, out_length, error);
    } catch (...) {
      // Any error text set before the throw is dropped; the return skips the write below, so this
      // fixed text is the only one the caller sees.
      write_error("llama.cpp bridge failed unexpectedly", err, err_length);
      return LLAMA_BRIDGE_INTERNAL_FAILURE;
    }
  }
  if (status != LLAMA_BRIDGE_OK) write_error(error, err, err_length);
  return status;
}
