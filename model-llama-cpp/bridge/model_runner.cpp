#include "model-llama-cpp/bridge/model_runner.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "model-llama-cpp/bridge/backend_devices.hpp"
#include "model-llama-cpp/bridge/context_budget.hpp"
#include "model-llama-cpp/bridge/gguf_check.hpp"
#include "model-llama-cpp/bridge/gguf_splits.hpp"

namespace llama_bridge {
namespace {

// Made on first use and never destroyed, so a late caller still finds its mutex. Nothing is
// evicted; an exit handler releases every runner.
struct RunnerCache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<LlamaModelRunner>> runners;
};

RunnerCache& llama_runner_cache() {
  static RunnerCache* cache = new RunnerCache;
  return *cache;
}

void release_cached_runners() {
  RunnerCache& cache = llama_runner_cache();
  std::lock_guard lock(cache.mutex);
  cache.runners.clear();
}

// Registered once a model has loaded, which is after llama.cpp and ggml set up their own static
// state: exit handlers run in reverse order, so the models are freed while ggml still stands.
void release_runners_at_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(release_cached_runners); });
}

std::string cache_key(const std::string& path, std::uint32_t backend, std::uint32_t excluded) {
  return path + "\n" + std::to_string(backend) + "\n" + std::to_string(excluded);
}

struct LoadedModel {
  llama_model* model;
  std::uint64_t kv_cache_bytes_per_token;
};

std::expected<LoadedModel, std::string> load_model(const std::string& path, std::uint32_t backend,
                                                   std::uint32_t excluded) {
  auto choice = choose_devices(backend, excluded);
  if (!choice) return std::unexpected(std::move(choice.error()));
  llama_model_params params = llama_model_default_params();
  if (!choice->devices.empty()) params.devices = choice->devices.data();
  if (choice->cpu_only) {
    params.n_gpu_layers = 0;
    params.split_mode = LLAMA_SPLIT_MODE_NONE;
    params.main_gpu = -1;
  }
  // llama.cpp asserts on some malformed metadata instead of refusing the file; those files are
  // refused here, as any other file that does not load. Whatever is thrown while the file is
  // checked or loaded (llama.cpp catches only part of it) is a model that does not load either.
  try {
    GgufHandle metadata = read_gguf_metadata(path.c_str());
    if (!metadata || !check_gguf_metadata(metadata.get()) || !check_gguf_splits(path, metadata.get())) {
      return std::unexpected("failed to load llama model");
    }
    const std::uint64_t bytes_per_token = kv_cache_bytes_per_token(metadata.get());
    metadata.reset();
    llama_model* model = llama_model_load_from_file(path.c_str(), params);
    if (model == nullptr) return std::unexpected("failed to load llama model");
    // A recurrent model keeps a state of fixed size, whatever its context.
    return LoadedModel{model, llama_model_is_recurrent(model) ? 0 : bytes_per_token};
  } catch (...) {
    return std::unexpected("failed to load llama model");
  }
}

}  // namespace

LlamaModelRunner::~LlamaModelRunner() {
  if (model_ != nullptr) llama_model_free(model_);
}

std::expected<RunnerPermit, std::string> LlamaModelRunner::acquire(std::uint32_t max_concurrent,
                                                                   std::uint32_t max_waiting) {
  auto entered = gate_.enter(max_concurrent, max_waiting);
  if (!entered) return std::unexpected(std::move(entered.error()));
  return RunnerPermit(shared_from_this());
}

RunnerPermit::~RunnerPermit() {
  if (runner_) runner_->gate_.leave();
}

std::expected<std::shared_ptr<LlamaModelRunner>, std::string> find_or_load_runner(const std::string& path,
                                                                                  std::uint32_t backend,
                                                                                  std::uint32_t excluded) {
  RunnerCache& cache = llama_runner_cache();
  const std::string key = cache_key(path, backend, excluded);
  // Held through the load, so that two callers never load the same model twice.
  std::lock_guard lock(cache.mutex);
  if (auto found = cache.runners.find(key); found != cache.runners.end()) return found->second;
  auto model = load_model(path, backend, excluded);
  if (!model) return std::unexpected(std::move(model.error()));
  auto runner = std::make_shared<LlamaModelRunner>(model->model, model->kv_cache_bytes_per_token);
  cache.runners.emplace(key, runner);
  release_runners_at_exit();
  return runner;
}

std::size_t cached_runner_count() {
  RunnerCache& cache = llama_runner_cache();
  std::lock_guard lock(cache.mutex);
  return cache.runners.size();
}

}  // namespace llama_bridge
