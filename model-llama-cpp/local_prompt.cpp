/*
 * Concatenates the messages into one prompt string, and an empty span still yields the trailing
 * "assistant:\n" turn for the model to continue.
 */
#include "model-llama-cpp/local_prompt.hpp"

namespace model_llama_cpp {

std::string render_local_prompt(std::span<const models::ChatMessage> messages) {
  std::string prompt;
  for (const models::ChatMessage& message : messages) {
    prompt += models::to_string(message.role);
    prompt += ":\n";
    prompt += message.content;
    prompt += "\n\n";
  }
  prompt += "assistant:\n";
  return prompt;
}

}  // namespace model_llama_cpp
