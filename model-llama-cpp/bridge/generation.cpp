/*
 * Runs one greedy generation on a runner found or loaded for the path and backend. It takes a
 * concurrency permit, tokenizes the prompt and settles the context size. It checks the key and
 * value cache against the memory limit, then builds a context with its own thread pool. After
 * decoding the whole prompt in one batch, it samples one token at a time, appending each token's
 * text and decoding it back, until an end-of-generation token, the output limit or the context
 * end. Each failure returns a bridge status code and message instead of text.
 */
#include "model-llama-cpp/bridge/generation.hpp"

#include <algorithm>
#include <climits>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "ggml-cpu.h"
#include "llama.h"
#include "model-llama-cpp/bridge/backend_devices.hpp"
#include "model-llama-cpp/bridge/context_budget.hpp"
#include "model-llama-cpp/bridge/llama_bridge.h"
#include "model-llama-cpp/bridge/model_runner.hpp"

namespace llama_bridge {
namespace {

// Used when the settings give a max_output_tokens of 0, so the output limit is never 0.
constexpr std::uint32_t default_output_limit = 512;
// A starting buffer for one token's text; append_piece grows it when a piece needs more.
constexpr std::size_t initial_piece_bytes = 128;

// Deleters that let unique_ptr free the llama.cpp and ggml objects on every return path.
struct ContextDeleter {
  void operator()(llama_context* context) const { llama_free(context); }
};
struct SamplerDeleter {
  void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
struct ThreadpoolDeleter {
  void operator()(ggml_threadpool* threadpool) const { ggml_threadpool_free(threadpool); }
};
using ContextHandle = std::unique_ptr<llama_context, ContextDeleter>;
using ThreadpoolHandle = std::unique_ptr<ggml_threadpool, ThreadpoolDeleter>;
using SamplerHandle = std::unique_ptr<llama_sampler, SamplerDeleter>;

GenerationResult failure(std::int32_t code, std::string error) {
  return GenerationResult{.code = code, .text = {}, .error = std::move(error)};
}

// The prompt's tokens, counted first and then written; the failing status otherwise.
std::expected<std::vector<llama_token>, std::int32_t> tokenize(const llama_vocab* vocab, const std::string& prompt) {
  // llama_tokenize takes an int32 length, so a longer prompt is refused before the cast.
  if (prompt.size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected(LLAMA_BRIDGE_TOKEN_COUNT_FAILED);
  const auto length = static_cast<std::int32_t>(prompt.size());
  // With no buffer, llama.cpp returns minus the needed count, so a non-negative result is a
  // failure; -7 sizes the vector to 7. Both calls add and parse special tokens alike, so the count
  // matches.
  const std::int32_t counted = llama_tokenize(vocab, prompt.data(), length, nullptr, 0, true, true);
  // INT32_MIN reports a count that does not fit an int32 at all.
  if (counted >= 0 || counted == INT32_MIN) return std::unexpected(LLAMA_BRIDGE_TOKEN_COUNT_FAILED);
  std::vector<llama_token> tokens(static_cast<std::size_t>(-counted));
  const std::int32_t written =
      llama_tokenize(vocab, prompt.data(), length, tokens.data(), static_cast<std::int32_t>(tokens.size()), true, true);
  // A prompt that yields no tokens is refused as well, since there would be nothing to decode.
  if (written <= 0) return std::unexpected(LLAMA_BRIDGE_TOKENIZE_FAILED);
  tokens.resize(static_cast<std::size_t>(written));
  return tokens;
}

// Appends the token's text; false when llama.cpp cannot render it.
bool append_piece(const llama_vocab* vocab, llama_token token, std::vector<char>& piece, std::string& text) {
  // Special tokens are rendered as text, so control tokens appear in the output.
  std::int32_t length = llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()), 0, true);
  if (length < 0) {
    // The piece needs -length bytes: grow to exactly that and ask once more.
    piece.assign(static_cast<std::size_t>(-length), '\0');
    length = llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()), 0, true);
    if (length < 0) return false;
  }
  text.append(piece.data(), static_cast<std::size_t>(length));
  return true;
}

GenerationResult run_generation(llama_context* context, const llama_vocab* vocab, std::uint32_t prompt_tokens,
                                std::uint32_t context_size, std::uint32_t output_limit) {
  SamplerHandle sampler(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

  GenerationResult result;
  std::vector<char> piece(initial_piece_bytes, '\0');
  // The position of the last output token: a prompt of 10 and a limit of 3 give 12, so tokens at
  // positions 10, 11 and 12 are produced.
  const std::uint32_t limit = prompt_tokens + output_limit - 1;
  std::uint32_t position = prompt_tokens;
  while (true) {
    // Index -1 samples from the logits of the last decoded token: first the prompt's last token,
    // then each generated one.
    llama_token token = llama_sampler_sample(sampler.get(), context, -1);
    // An end-of-generation token stops the loop without being appended or decoded.
    if (llama_vocab_is_eog(vocab, token)) break;
    llama_sampler_accept(sampler.get(), token);
    if (!append_piece(vocab, token, piece, result.text)) {
      return failure(LLAMA_BRIDGE_PIECE_FAILED, "failed to convert token to text");
    }
    // Each kept token is decoded so that the next sample sees it; the stop checks come after, so
    // the last token is decoded too.
    if (llama_decode(context, llama_batch_get_one(&token, 1)) != 0) {
      return failure(LLAMA_BRIDGE_TOKEN_DECODE_FAILED, "failed to decode generated token");
    }
    if (position == limit) break;
    position += 1;
    // Stops at the end of the checked context size; when the allocation was cut to prompt plus
    // output, the output limit stops the loop first.
    if (position >= context_size) break;
  }
  return result;
}

}  // namespace

// The prefixed text is a temporary that lives only until the receiver returns.
void Trace::operator()(const std::string& line) const {
  if (receiver != nullptr) receiver(("tovik local model: " + line).c_str(), context);
}

GenerationResult generate_with_backend(const std::string& path, const std::string& prompt, std::uint32_t backend,
                                       std::uint32_t excluded, const GenerationSettings& settings) {
  auto runner = find_or_load_runner(path, backend, excluded);
  if (!runner) return failure(LLAMA_BRIDGE_MODEL_UNAVAILABLE, std::move(runner.error()));
  auto permit = (*runner)->acquire(settings.max_concurrent_requests, settings.max_waiting_requests);
  if (!permit) return failure(LLAMA_BRIDGE_CONCURRENCY_LIMIT, std::move(permit.error()));
  llama_model* model = (*runner)->model();
  const llama_vocab* vocab = llama_model_get_vocab(model);

  auto tokenized = tokenize(vocab, prompt);
  if (!tokenized) return failure(tokenized.error(), "failed to tokenize prompt");
  std::vector<llama_token>& tokens = *tokenized;
  const auto prompt_tokens = static_cast<std::uint32_t>(tokens.size());

  std::uint32_t context_size = settings.context_tokens;
  // A setting of 0 falls back to the training context; a negative report becomes 0 and is refused
  // below.
  if (context_size == 0) context_size = static_cast<std::uint32_t>(std::max(0, llama_model_n_ctx_train(model)));
  if (context_size == 0) {
    return failure(LLAMA_BRIDGE_UNKNOWN_CONTEXT_SIZE, "context tokens could not be inferred from model metadata");
  }
  // At least one position must remain for output: a 4096 context takes at most 4095 prompt tokens.
  if (prompt_tokens >= context_size) {
    return failure(LLAMA_BRIDGE_PROMPT_TOO_LONG, "prompt tokens exceed context window: prompt=" +
                                                     std::to_string(prompt_tokens) +
                                                     " context=" + std::to_string(context_size));
  }
  const std::uint32_t output_limit = settings.max_output_tokens == 0 ? default_output_limit : settings.max_output_tokens;

  if (settings.trace) {
    settings.trace("trying backend=" + std::string(backend_name(backend)) + " model=" + path +
                   " context=" + std::to_string(context_size) + " prompt_tokens=" + std::to_string(prompt_tokens) +
                   " max_output_tokens=" + std::to_string(output_limit));
  }

  // The context size above rules the checks and the stop; only the allocation may be smaller.
  const std::uint32_t allocated = context_to_allocate(settings.context_tokens, context_size, prompt_tokens, output_limit);
  // A cache larger than the process could ever be given is refused before allocating, reported
  // like a context that failed to build.
  if (!kv_cache_fits((*runner)->kv_cache_bytes_per_token(), allocated, settings.memory_limit)) {
    return failure(LLAMA_BRIDGE_CONTEXT_FAILED, "failed to initialize llama context");
  }
  // Thread counts of 0 or below become 1.
  const std::int32_t threads = std::max(1, settings.threads);
  llama_context_params params = llama_context_default_params();
  params.n_ctx = allocated;
  // A batch as large as the prompt lets it decode in one call.
  params.n_batch = prompt_tokens;
  params.n_threads = threads;
  params.n_threads_batch = threads;
  // Declared first so that it outlives the context that computes on it.
  ThreadpoolHandle threadpool;
  ContextHandle context(llama_init_from_model(model, params));
  if (!context) return failure(LLAMA_BRIDGE_CONTEXT_FAILED, "failed to initialize llama context");
  // One set of worker threads for the whole generation; without it ggml starts and joins them
  // for every decode, that is for every token. Between decodes they poll at ggml's default level,
  // as llama.cpp's own tools do, so that a token does not wait for them to wake.
  ggml_threadpool_params pool_params = ggml_threadpool_params_default(threads);
  threadpool.reset(ggml_threadpool_new(&pool_params));
  // The same pool serves single-token and batched decodes.
  llama_attach_threadpool(context.get(), threadpool.get(), threadpool.get());

  // The prompt fills positions 0 onward, which is why run_generation starts counting at
  // prompt_tokens.
  if (llama_decode(context.get(), llama_batch_get_one(tokens.data(), static_cast<std::int32_t>(prompt_tokens))) != 0) {
    return failure(LLAMA_BRIDGE_PROMPT_DECODE_FAILED, "failed to decode prompt");
  }
  return run_generation(context.get(), vocab, prompt_tokens, context_size, output_limit);
}

}  // namespace llama_bridge
