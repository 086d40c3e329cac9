/* The C boundary between the local model provider and llama.cpp: one blocking call that turns a
 * GGUF model file and a prompt into generated text. Plain integers in, an integer status out,
 * and every byte written into buffers that the caller owns. */
#ifndef MODEL_LLAMA_CPP_BRIDGE_LLAMA_BRIDGE_H
#define MODEL_LLAMA_CPP_BRIDGE_LLAMA_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The outcome of a generation. Statuses 4, 6, 9 and 11 may succeed on another backend, so they
 * start the backend fallback. */
enum LlamaBridgeStatus {
  LLAMA_BRIDGE_OK = 0,
  LLAMA_BRIDGE_EMPTY_MODEL_PATH = 1,
  LLAMA_BRIDGE_EMPTY_PROMPT = 2,
  LLAMA_BRIDGE_EMPTY_OUTPUT_BUFFER = 3,
  LLAMA_BRIDGE_MODEL_UNAVAILABLE = 4, /* no device for the backend, or the model did not load */
  LLAMA_BRIDGE_UNKNOWN_CONTEXT_SIZE = 5,
  LLAMA_BRIDGE_CONTEXT_FAILED = 6,
  LLAMA_BRIDGE_TOKEN_COUNT_FAILED = 7,
  LLAMA_BRIDGE_TOKENIZE_FAILED = 8,
  LLAMA_BRIDGE_PROMPT_DECODE_FAILED = 9,
  LLAMA_BRIDGE_PIECE_FAILED = 10,
  LLAMA_BRIDGE_TOKEN_DECODE_FAILED = 11,
  LLAMA_BRIDGE_OUTPUT_TOO_SMALL = 12,
  LLAMA_BRIDGE_PROMPT_TOO_LONG = 13,
  LLAMA_BRIDGE_CONCURRENCY_LIMIT = 14,
  /* Not a llama.cpp outcome: the bridge itself failed unexpectedly (memory exhausted). */
  LLAMA_BRIDGE_INTERNAL_FAILURE = 15
};

/* The memory_limit of a process whose limit is not known: no context is refused for its size. */
#define LLAMA_BRIDGE_MEMORY_LIMIT_UNKNOWN UINT64_MAX

/* Receives the trace lines of a generation, one call per line, in order and as they happen, on
 * the calling thread: a NUL-terminated text beginning "tovik local model: ", without a line feed.
 * A line quotes the model path and device names as they are, so the receiver shows it as it shows
 * any outside text. `context` is the one given with it. */
typedef void (*LlamaBridgeTrace)(const char* line, void* context);

/* Compute backends; any other number is taken as auto. */
enum LlamaBridgeBackend {
  LLAMA_BRIDGE_BACKEND_AUTO = 0,
  LLAMA_BRIDGE_BACKEND_CPU = 1,
  LLAMA_BRIDGE_BACKEND_METAL = 2,
  LLAMA_BRIDGE_BACKEND_CUDA = 3,
  LLAMA_BRIDGE_BACKEND_VULKAN = 4
};

/* Generates greedily from `prompt` with the model at `model_path` (loaded once per path and
 * backend, then kept for the life of the process).
 *
 * context_tokens 0 takes the model's training context; max_output_tokens 0 means 512. At most
 * max_concurrent_requests generations run on one loaded model at a time, and at most
 * max_waiting_requests more wait for a turn; further callers are refused with
 * LLAMA_BRIDGE_CONCURRENCY_LIMIT. threads below 1 mean 1. memory_limit is the most memory the
 * process could ever be given, in bytes, or LLAMA_BRIDGE_MEMORY_LIMIT_UNKNOWN; 0 is a limit like
 * any other. A context whose key and value cache would need more is refused with
 * LLAMA_BRIDGE_CONTEXT_FAILED before anything is allocated. A `trace` that is not null receives
 * the trace lines; the bridge itself writes nothing anywhere.
 *
 * On success the text and a NUL are written to `out` (status 12 when they do not fit; nothing
 * is written then). On failure `out` is untouched and, when `err` is not null and err_length is
 * not 0, as much of the error text as fits is written there, followed by a NUL.
 *
 * Blocking and reentrant: several threads may call at once. */
int32_t model_llama_cpp_generate(const char* model_path, const char* prompt, uint32_t context_tokens,
                                 uint32_t max_output_tokens, uint32_t max_concurrent_requests,
                                 uint32_t max_waiting_requests, uint32_t backend, int32_t threads,
                                 uint64_t memory_limit, LlamaBridgeTrace trace, void* trace_context, char* out,
                                 size_t out_length, char* err, size_t err_length);

#ifdef __cplusplus
}
#endif

#endif
