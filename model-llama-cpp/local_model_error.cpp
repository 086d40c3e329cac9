/*
 * Maps each LocalModelError alternative to a display text: to_string visits the variant with
 * DisplayText, which formats the stored field into a fixed sentence.
 */
#include "model-llama-cpp/local_model_error.hpp"

namespace model_llama_cpp {
namespace {

struct DisplayText {
  std::string operator()(const UnsupportedKind& error) const {
    return fmt::format("llama.cpp provider cannot handle model kind {}", error.kind);
  }
  std::string operator()(const MissingLocalConfig& error) const {
    return fmt::format("local model {} requires local config", error.endpoint_id);
  }
  std::string operator()(const ModelFileNotFound& error) const {
    return fmt::format("local model file not found: {}", error.path);
  }
  std::string operator()(const MissingContextTokens& error) const {
    return fmt::format("local model {} requires context_tokens", error.endpoint_id);
  }
  std::string operator()(const Bridge& error) const { return fmt::format("llama.cpp failed: {}", error.message); }
};

}  // namespace

// std::visit needs an overload for every alternative, so adding one to the variant without a
// DisplayText case fails to compile.
std::string to_string(const LocalModelError& error) { return std::visit(DisplayText{}, error); }

}  // namespace model_llama_cpp
