/*
 * Finds the whisper model path from environment variables read through an injectable lookup. A
 * variable counts only when it is set, non-empty and valid UTF-8, and the first usable one in a
 * fixed order decides the path.
 */
#include "speech-whisper/model_path.hpp"

#include <cstdlib>

#include "support/text/utf8.hpp"

namespace speech {
namespace {

// One "/" between the parts unless the left part already ends with one.
std::string join_path(std::string left, std::string_view right) {
  // Makes "/d" and "/d/" both join to "/d/x", with no doubled slash.
  if (!left.ends_with('/')) left += '/';
  left += right;
  return left;
}

}  // namespace

EnvironmentLookup process_environment_lookup() {
  return [](std::string_view name) -> std::optional<std::string> {
    // std::getenv needs a NUL-terminated name, so the view is copied into a string first.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> env_non_empty(std::string_view name, const EnvironmentLookup& env) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty() || !support::text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string resolve_whisper_model_path(const EnvironmentLookup& env) {
  if (std::optional<std::string> model = env_non_empty("SPEECH_WHISPER_MODEL", env)) return *model;
  if (std::optional<std::string> dir = env_non_empty("SPEECH_WHISPER_MODEL_DIR", env)) {
    return join_path(*dir, default_whisper_model_file);
  }
  return join_path(default_whisper_model_dir(env), default_whisper_model_file);
}

std::string default_whisper_model_dir(const EnvironmentLookup& env) {
  if (std::optional<std::string> data = env_non_empty("XDG_DATA_HOME", env)) {
    // Two joins, so that "/x" and "/x/" both give "/x/tovik/models/whisper".
    return join_path(join_path(*data, "tovik"), "models/whisper");
  }
  if (std::optional<std::string> home = env_non_empty("HOME", env)) {
    return join_path(join_path(*home, ".local/share/tovik"), "models/whisper");
  }
  // Relative, so it resolves against the process's working directory.
  return "models/whisper";
}

}  // namespace speech
