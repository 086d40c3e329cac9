// Loaded models, shared through a process-wide cache, each with its own concurrency gate.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "llama.h"
#include "model-llama-cpp/bridge/concurrency_gate.hpp"

namespace llama_bridge {

class RunnerPermit;

// One loaded model and what a token of its context costs in the key and value cache (see
// kv_cache_bytes_per_token). Frees the model when the last reference goes.
class LlamaModelRunner : public std::enable_shared_from_this<LlamaModelRunner> {
 public:
  LlamaModelRunner(llama_model* model, std::uint64_t kv_cache_bytes_per_token)
      : model_(model), kv_cache_bytes_per_token_(kv_cache_bytes_per_token) {}
  ~LlamaModelRunner();
  LlamaModelRunner(const LlamaModelRunner&) = delete;
  LlamaModelRunner& operator=(const LlamaModelRunner&) = delete;

  llama_model* model() const { return model_; }
  std::uint64_t kv_cache_bytes_per_token() const { return kv_cache_bytes_per_token_; }

  // A slot for one generation, or the refusal text (see ConcurrencyGate::enter).
  std::expected<RunnerPermit, std::string> acquire(std::uint32_t max_concurrent, std::uint32_t max_waiting);

 private:
  friend class RunnerPermit;
  llama_model* model_;
  std::uint64_t kv_cache_bytes_per_token_;
  ConcurrencyGate gate_;
};

// A held slot; destroying it gives the slot back.
class RunnerPermit {
 public:
  explicit RunnerPermit(std::shared_ptr<LlamaModelRunner> runner) : runner_(std::move(runner)) {}
  ~RunnerPermit();
  RunnerPermit(RunnerPermit&& other) noexcept = default;
  RunnerPermit& operator=(RunnerPermit&&) = delete;
  RunnerPermit(const RunnerPermit&) = delete;
  RunnerPermit& operator=(const RunnerPermit&) = delete;

 private:
  std::shared_ptr<LlamaModelRunner> runner_;
};

// The cached runner for the model file under this backend and excluded backend, loading it on
// first use; the error text when no device serves the backend or the model does not load (a
// failed load is not cached). One model loads at a time.
std::expected<std::shared_ptr<LlamaModelRunner>, std::string> find_or_load_runner(const std::string& path,
                                                                                  std::uint32_t backend,
                                                                                  std::uint32_t excluded);

// How many models the cache holds.
std::size_t cached_runner_count();

}  // namespace llama_bridge
