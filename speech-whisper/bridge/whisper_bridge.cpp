#include "speech-whisper/bridge/whisper_bridge.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ggml-abort-hook/ggml_abort_hook.hpp"
#include "speech-whisper/bridge/whisper_model_file.hpp"
#include "whisper.h"

namespace {

struct Failure {
  WhisperBridgeStatus status;
  std::string_view text;
};

constexpr Failure empty_model_path{WHISPER_BRIDGE_INVALID_ARGUMENT, "model path is empty"};
constexpr Failure empty_samples{WHISPER_BRIDGE_INVALID_ARGUMENT, "pcm sample buffer is empty"};
constexpr Failure empty_output{WHISPER_BRIDGE_INVALID_ARGUMENT, "output buffer is empty"};
constexpr Failure context_failed{WHISPER_BRIDGE_CONTEXT_FAILED, "failed to initialize whisper context"};
constexpr Failure transcription_failed{WHISPER_BRIDGE_TRANSCRIPTION_FAILED, "whisper_full failed"};
constexpr Failure output_too_small{WHISPER_BRIDGE_OUTPUT_TOO_SMALL, "transcript output buffer is too small"};
constexpr Failure no_concurrency{WHISPER_BRIDGE_NO_CONCURRENCY,
                                 "whisper max_concurrent_requests must be greater than zero"};
constexpr Failure busy{WHISPER_BRIDGE_BUSY, "whisper concurrency limit reached"};

// The fewest samples whisper.cpp transcribes. It reads 200 samples past the start for the reflection
// padding of its spectrogram, and it returns an empty result, without decoding, unless the
// spectrogram has more than 10 frames (100 ms); n samples make 1 + (n + 200 − 400) ÷ 160 frames
// (integer division), so it takes 1,800.
constexpr int32_t min_whisper_samples = 1800;

// whisper.cpp and ggml would otherwise print their progress and model details on standard error.
void discard_log(enum ggml_log_level, const char*, void*) {}

class WhisperRunner;

// A slot on one model file together with the context it uses; ending the lease gives both back.
class ContextLease {
 public:
  ContextLease(std::shared_ptr<WhisperRunner> runner, whisper_context* context)
      : runner_(std::move(runner)), context_(context) {}
  ContextLease(ContextLease&& other) noexcept
      : runner_(std::move(other.runner_)), context_(std::exchange(other.context_, nullptr)) {}
  ContextLease& operator=(ContextLease&&) = delete;
  ~ContextLease();

  whisper_context* context() const { return context_; }

 private:
  std::shared_ptr<WhisperRunner> runner_;
  whisper_context* context_;
};

// The contexts of one model file and the count of transcriptions that hold or wait for a slot.
// Contexts are made on demand, kept when a transcription ends and freed with the runner.
class WhisperRunner : public std::enable_shared_from_this<WhisperRunner> {
 public:
  explicit WhisperRunner(std::string model_path) : model_path_(std::move(model_path)) {}
  WhisperRunner(const WhisperRunner&) = delete;
  WhisperRunner& operator=(const WhisperRunner&) = delete;
  ~WhisperRunner() {
    for (whisper_context* context : idle_contexts_) whisper_free(context);
  }

  // Takes a slot (waiting for one when a waiting place is free) and a context for it: the most
  // recently returned one, or a new one made from the model file outside every lock.
  std::expected<ContextLease, Failure> lease(std::uint32_t max_concurrent, std::uint32_t max_waiting) {
    std::unique_lock lock(mutex_);
    if (active_ >= max_concurrent) {
      if (waiting_ >= max_waiting) return std::unexpected(busy);
      ++waiting_;
      slot_freed_.wait(lock, [&] { return active_ < max_concurrent; });
      --waiting_;
    }
    ++active_;
    if (!idle_contexts_.empty()) {
      whisper_context* context = idle_contexts_.back();
      idle_contexts_.pop_back();
      return ContextLease(shared_from_this(), context);
    }
    lock.unlock();

    whisper_context* context = create_context();
    if (context == nullptr) {
      release_slot(nullptr);
      return std::unexpected(context_failed);
    }
    return ContextLease(shared_from_this(), context);
  }

  // Frees the slot and keeps the context (if any) for the next caller.
  void release_slot(whisper_context* context) noexcept {
    {
      std::lock_guard lock(mutex_);
      if (context != nullptr) {
        try {
          idle_contexts_.push_back(context);
        } catch (...) {
          whisper_free(context);  // no memory to keep it: the next caller makes a new one
        }
      }
      --active_;
    }
    slot_freed_.notify_one();
  }

 private:
  whisper_context* create_context() const noexcept {
    if (!whisper_bridge::whisper_model_file_is_sound(model_path_.c_str())) return nullptr;
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    try {
      return whisper_init_from_file_with_params(model_path_.c_str(), params);
    } catch (...) {
      return nullptr;
    }
  }

  const std::string model_path_;
  std::mutex mutex_;
  std::condition_variable slot_freed_;
  std::vector<whisper_context*> idle_contexts_;  // last in, first out
  std::uint32_t active_ = 0;
  std::uint32_t waiting_ = 0;
};

ContextLease::~ContextLease() {
  if (runner_) runner_->release_slot(context_);
}

// One runner per model path text, never evicted. The cache is made on first use and destroyed at
// process exit, which frees every idle context.
struct RunnerCache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<WhisperRunner>, std::less<>> runners;
};

RunnerCache& runner_cache() {
  static RunnerCache cache;
  return cache;
}

std::shared_ptr<WhisperRunner> runner_for(std::string_view model_path) {
  RunnerCache& cache = runner_cache();
  std::lock_guard lock(cache.mutex);
  auto found = cache.runners.find(model_path);
  if (found == cache.runners.end()) {
    found = cache.runners.emplace(std::string(model_path), std::make_shared<WhisperRunner>(std::string(model_path)))
                .first;
  }
  return found->second;
}

std::expected<std::string, Failure> run_whisper(whisper_context* context, const float* samples, int32_t sample_count,
                                                const char* language, int32_t threads) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = std::max(threads, 1);
  params.translate = false;
  params.no_context = true;
  params.no_timestamps = true;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.language = language == nullptr || *language == '\0' ? "auto" : language;

  // A shorter recording is followed by silence up to the fewest samples whisper.cpp transcribes.
  std::vector<float> padded;
  if (sample_count < min_whisper_samples) {
    padded.assign(min_whisper_samples, 0.0f);
    std::copy_n(samples, sample_count, padded.begin());
    samples = padded.data();
    sample_count = min_whisper_samples;
  }
  if (whisper_full(context, params, samples, sample_count) != 0) return std::unexpected(transcription_failed);

  std::string transcript;
  const int segments = whisper_full_n_segments(context);
  for (int segment = 0; segment < segments; ++segment) {
    if (const char* text = whisper_full_get_segment_text(context, segment)) transcript += text;
  }
  return transcript;
}

std::expected<std::string, Failure> transcribe(const char* model_path, const float* samples, int32_t sample_count,
                                               const char* language, int32_t threads, uint32_t max_concurrent,
                                               uint32_t max_waiting) {
  ggml_abort_hook::install();
  whisper_log_set(discard_log, nullptr);
  std::shared_ptr<WhisperRunner> runner;
  try {
    runner = runner_for(model_path);
  } catch (...) {
    return std::unexpected(context_failed);  // out of memory before any context could be made
  }
  if (max_concurrent == 0) return std::unexpected(no_concurrency);

  std::expected<ContextLease, Failure> lease = runner->lease(max_concurrent, max_waiting);
  if (!lease) return std::unexpected(lease.error());
  try {
    return run_whisper(lease->context(), samples, sample_count, language, threads);
  } catch (...) {
    return std::unexpected(transcription_failed);
  }
}

// The argument checks come before anything of whisper.cpp is touched.
std::expected<std::string, Failure> checked_transcribe(const char* model_path, const float* samples,
                                                       int32_t sample_count, const char* language, int32_t threads,
                                                       uint32_t max_concurrent, uint32_t max_waiting, const char* out,
                                                       size_t out_len) {
  if (model_path == nullptr || *model_path == '\0') return std::unexpected(empty_model_path);
  if (samples == nullptr || sample_count < 1) return std::unexpected(empty_samples);
  if (out == nullptr || out_len == 0) return std::unexpected(empty_output);
  return transcribe(model_path, samples, sample_count, language, threads, max_concurrent, max_waiting);
}

void write_error(char* err, size_t err_len, std::string_view text) {
  if (err == nullptr || err_len == 0) return;
  const size_t length = std::min(text.size(), err_len - 1);
  std::memcpy(err, text.data(), length);
  err[length] = '\0';
}

}  // namespace

extern "C" int32_t speech_whisper_transcribe(const char* model_path, const float* samples, int32_t sample_count,
                                             const char* language, int32_t threads, uint32_t max_concurrent_requests,
                                             uint32_t max_waiting_requests, char* out, size_t out_len, char* err,
                                             size_t err_len) {
  std::expected<std::string, Failure> transcript =
      checked_transcribe(model_path, samples, sample_count, language, threads, max_concurrent_requests,
                         max_waiting_requests, out, out_len);
  if (transcript && out_len < transcript->size() + 1) transcript = std::unexpected(output_too_small);
  if (!transcript) {
    write_error(err, err_len, transcript.error().text);
    return transcript.error().status;
  }
  std::memcpy(out, transcript->data(), transcript->size());
  out[transcript->size()] = '\0';
  return WHISPER_BRIDGE_OK;
}
