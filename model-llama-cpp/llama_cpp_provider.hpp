#pragma once

#include <cstddef>
#include <expected>

#include "model-llama-cpp/generation_job.hpp"
#include "models/model_provider.hpp"

// The provider for built_in_local endpoints: a GGUF model file run in-process by llama.cpp.
namespace model_llama_cpp {

class LlamaCppProvider final : public models::ModelProvider {
 public:
  // `threads`: CPU threads per generation. `default_backend`: for endpoints that name none.
  // `debug`: the generation bridge's trace lines go to standard error, escaped.
  LlamaCppProvider(std::size_t threads, models::LocalLlmBackend default_backend, bool debug)
      : threads_(threads), default_backend_(default_backend), debug_(debug) {}

  models::ModelProviderKind kind() const override { return models::ModelProviderKind::BuiltInLocal; }

  // Renders the messages as one prompt and generates on the blocking pool. Every failure is
  // ProviderFailed with a LocalModelError's text; a reply reports zero tokens used.
  asio::awaitable<models::ChatResult> chat(const models::ModelEndpoint& endpoint,
                                           const models::ChatRequest& request) const override;

  // The generation job for the request, after the endpoint's checks (kind, local settings,
  // model file), with the backend chosen.
  std::expected<GenerationJob, LocalModelError> prepare_job(const models::ModelEndpoint& endpoint,
                                                            const models::ChatRequest& request) const;

  std::size_t threads() const { return threads_; }
  models::LocalLlmBackend default_backend() const { return default_backend_; }
  bool debug() const { return debug_; }

 private:
  std::size_t threads_;
  models::LocalLlmBackend default_backend_;
  bool debug_;
};

}  // namespace model_llama_cpp
