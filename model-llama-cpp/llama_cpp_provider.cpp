/*
 * Serves chat requests for built-in local endpoints by turning each into a self-contained
 * GenerationJob run on the blocking pool. prepare_job does every check that needs no model (kind,
 * local settings, a regular file at the path) and copies in the provider's threads, default
 * backend and debug switch. chat then awaits run_guarded on the pool and maps every
 * LocalModelError to ProviderFailed carrying its display text.
 */
#include "model-llama-cpp/llama_cpp_provider.hpp"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "model-llama-cpp/local_prompt.hpp"
#include "support/async/runtime.hpp"

namespace model_llama_cpp {
namespace {

// Follows symbolic links; a directory, a missing file or any error while asking is no model.
bool is_model_file(const std::string& path) {
  // The error_code overload reports a failure instead of throwing, so a path that cannot be
  // examined reads as no model file.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && !error;
}

// The job's result, with an exception on the pool thread reported like any bridge failure.
LocalGenerationResult run_guarded(const GenerationJob& job) {
  try {
    // An exception must not escape the pool task; its text becomes a Bridge error, so the caller
    // still gets a ProviderFailed.
    return generate_blocking(job);
  } catch (const std::exception& failure) {
    return std::unexpected(Bridge{fmt::format("blocking generation task failed: {}", failure.what())});
  } catch (...) {
    return std::unexpected(Bridge{"blocking generation task failed: unknown exception"});
  }
}

}  // namespace

std::expected<GenerationJob, LocalModelError> LlamaCppProvider::prepare_job(const models::ModelEndpoint& endpoint,
                                                                            const models::ChatRequest& request) const {
  // Checked first, so a remote endpoint reports its kind even when it also lacks local settings.
  if (endpoint.kind != models::ModelProviderKind::BuiltInLocal) return std::unexpected(UnsupportedKind{endpoint.kind});
  if (!endpoint.local) return std::unexpected(MissingLocalConfig{endpoint.id});
  const models::LocalModelConfig& local = *endpoint.local;
  if (!is_model_file(local.path)) return std::unexpected(ModelFileNotFound{local.path});
  // The endpoint's own backend wins; the provider's default applies only when the endpoint names
  // none.
  return GenerationJob{
      .endpoint = endpoint,
      .prompt = render_local_prompt(request.messages),
      .context_tokens = local.context_tokens,
      .max_output_tokens = request.max_output_tokens,
      .threads = threads_,
      .max_concurrent_requests = local.max_concurrent_requests,
      .max_waiting_requests = local.max_waiting_requests,
      .backend = local.backend.value_or(default_backend_),
      .debug = debug_,
  };
}

asio::awaitable<models::ChatResult> LlamaCppProvider::chat(const models::ModelEndpoint& endpoint,
                                                           const models::ChatRequest& request) const {
  auto job = prepare_job(endpoint, request);
  if (!job) co_return std::unexpected(models::ProviderFailed{to_string(job.error())});
  // Named rather than built inside the co_await: g++ 12 destroys such a temporary twice.
  auto generation = [job = std::move(*job)] { return run_guarded(job); };
  LocalGenerationResult text = co_await support::async::run_blocking(generation);
  if (!text) co_return std::unexpected(models::ProviderFailed{to_string(text.error())});
  // Usage is zero for every reply; no count is read from the bridge.
  co_return models::ChatResponse{.text = std::move(*text), .usage = models::TokenUsage{.prompt_tokens = 0, .completion_tokens = 0}};
}

}  // namespace model_llama_cpp
