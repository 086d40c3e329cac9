/*
 * Runs one generation through the C bridge and turns its status and two caller-owned buffers into
 * a LocalGenerationResult. generate_blocking checks the job and fills zeroed output and error
 * buffers through model_llama_cpp_generate. It then hands both buffers to read_bridge_outcome,
 * which reads each one only up to its first NUL.
 */
#include "model-llama-cpp/generation_job.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "model-llama-cpp/bridge/llama_bridge.h"
#include "support/io/debug_line.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"
#include "system-limits/memory_limit.hpp"

namespace model_llama_cpp {
namespace {

// With no NUL, find returns npos and substr keeps the whole view, so a buffer filled to its very
// end is still read to its end.
std::string_view up_to_nul(std::string_view buffer) { return buffer.substr(0, buffer.find('\0')); }

// A C string ends at its first NUL, so a path or prompt holding one would be cut short at the
// bridge without a word; such texts are refused instead.
bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The bridge's trace lines quote the model path as it is: shown as every diagnostic line is.
void write_trace_line(const char* line, void* /*context*/) { support::io::write_debug_line(line); }

}  // namespace

LocalGenerationResult read_bridge_outcome(std::int32_t status, std::string_view output_buffer,
                                          std::string_view error_buffer, std::string_view endpoint_id) {
  // The reply is decoded but not trimmed: leading and trailing white space belong to the generated
  // text.
  if (status == LLAMA_BRIDGE_OK) return support::text::decode_utf8_lossy(up_to_nul(output_buffer));
  if (status == LLAMA_BRIDGE_UNKNOWN_CONTEXT_SIZE) {
    // The error buffer's text is dropped here; the endpoint id names which endpoint needs
    // context_tokens set.
    return std::unexpected(MissingContextTokens{std::string(endpoint_id)});
  }
  const std::string message = support::text::decode_utf8_lossy(up_to_nul(error_buffer));
  const std::string_view trimmed = support::text::trim_white_space(message);
  // An error buffer of nothing or only white space still yields a message, e.g. status 11 with "
  // \t\n" gives "llama.cpp bridge failed with status 11".
  if (trimmed.empty()) return std::unexpected(Bridge{fmt::format("llama.cpp bridge failed with status {}", status)});
  return std::unexpected(Bridge{std::string(trimmed)});
}

LocalGenerationResult generate_blocking(const GenerationJob& job) {
  // Checked again after prepare_job because a GenerationJob can be built directly, as the tests
  // do.
  if (!job.endpoint.local) return std::unexpected(MissingLocalConfig{job.endpoint.id});
  const models::LocalModelConfig& local = *job.endpoint.local;
  if (has_nul(local.path)) return std::unexpected(Bridge{"model path contains a nul byte"});
  if (has_nul(job.prompt)) return std::unexpected(Bridge{"prompt contains a nul byte"});

  // Zero-filled so that a bridge writing nothing leaves an empty text; the sizes passed below
  // bound what it may write.
  std::vector<char> output(output_buffer_bytes, '\0');
  std::vector<char> error(error_buffer_bytes, '\0');
  // The bridge takes a signed count; more threads than that cannot exist anyway.
  const auto threads = static_cast<std::int32_t>(
      std::min<std::size_t>(job.threads, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
  // A limit that cannot be read crosses as the bridge's unknown-limit value, not as a number.
  const std::uint64_t memory_limit = system_limits::memory_limit().value_or(LLAMA_BRIDGE_MEMORY_LIMIT_UNKNOWN);
  // An absent context crosses as 0, the backend as its underlying integer, and the trace callback
  // only when debug is on; its context pointer is null, which write_trace_line ignores.
  const std::int32_t status = model_llama_cpp_generate(
      local.path.c_str(), job.prompt.c_str(), job.context_tokens.value_or(0),
      job.max_output_tokens.value_or(default_max_output_tokens), job.max_concurrent_requests,
      job.max_waiting_requests, static_cast<std::uint32_t>(std::to_underlying(job.backend)), threads, memory_limit,
      job.debug ? write_trace_line : nullptr, nullptr, output.data(), output.size(), error.data(), error.size());
  return read_bridge_outcome(status, std::string_view(output.data(), output.size()),
                             std::string_view(error.data(), error.size()), job.endpoint.id);
}

}  // namespace model_llama_cpp
