#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model-llama-cpp/local_model_error.hpp"
#include "plugins/model_endpoint.hpp"

// One local generation as a self-contained job for a blocking-pool thread: everything it needs
// is copied in, so it borrows nothing from the caller.
namespace model_llama_cpp {

using LocalGenerationResult = std::expected<std::string, LocalModelError>;

// Bounds a reply at 1 MiB minus its NUL; a longer one fails as a whole rather than being cut.
inline constexpr std::size_t output_buffer_bytes = 1024 * 1024;
inline constexpr std::size_t error_buffer_bytes = 4096;
inline constexpr std::uint32_t default_max_output_tokens = 512;

struct GenerationJob {
  models::ModelEndpoint endpoint{};
  std::string prompt{};
  std::optional<std::uint32_t> context_tokens{};     // absent: the model's training context
  std::optional<std::uint32_t> max_output_tokens{};  // absent: default_max_output_tokens
  std::size_t threads = 1;
  std::uint32_t max_concurrent_requests = 0;
  std::uint32_t max_waiting_requests = 0;
  models::LocalLlmBackend backend = models::LocalLlmBackend::Auto;
  bool debug = false;
};

// Runs the job through the generation bridge; blocks until the text is complete.
LocalGenerationResult generate_blocking(const GenerationJob& job);

// The bridge's outcome: the output buffer's text up to its first NUL on status 0, else the error
// buffer's text up to its first NUL, trimmed (status 5 becomes MissingContextTokens, an empty
// text names the status). Invalid UTF-8 becomes U+FFFD in both.
LocalGenerationResult read_bridge_outcome(std::int32_t status, std::string_view output_buffer,
                                          std::string_view error_buffer, std::string_view endpoint_id);

}  // namespace model_llama_cpp
