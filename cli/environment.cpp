/*
 * Supplies the sources behind Environment: a process lookup, a fixed map, and env_text, which
 * keeps only UTF-8 values.
 */
#include "cli/environment.hpp"

#include <cstdlib>
#include <utility>

#include "support/text/utf8.hpp"

namespace cli {

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a null-terminated name, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Environment environment_of(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    // std::less<> lets find take the string_view directly.
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// Unset and invalid UTF-8 both yield nothing.
std::optional<std::string> env_text(const Environment& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (!value || !support::text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace cli
