#pragma once

#include <span>
#include <string>

#include "models/chat.hpp"

namespace model_llama_cpp {

// The conversation as one plain prompt: "role:\ncontent\n\n" per message, then "assistant:\n".
// No chat template of the model is applied, and contents pass unchanged, so special-token texts
// inside them reach the tokenizer as special tokens.
std::string render_local_prompt(std::span<const models::ChatMessage> messages);

}  // namespace model_llama_cpp
