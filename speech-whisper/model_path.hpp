// Where the whisper model file is looked for, from the SPEECH_WHISPER_ variables and the XDG
// data directory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace speech {

inline constexpr std::string_view default_whisper_model_file = "ggml-large-v3-turbo.bin";

// The raw value of an environment variable, or nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

EnvironmentLookup process_environment_lookup();

// The variable's value when it is set, valid UTF-8 and not empty (blanks count as a value).
std::optional<std::string> env_non_empty(std::string_view name, const EnvironmentLookup& env = process_environment_lookup());

// SPEECH_WHISPER_MODEL as given; else the default file name in SPEECH_WHISPER_MODEL_DIR, else
// in `default_whisper_model_dir`. Whether the file exists is not asked here.
std::string resolve_whisper_model_path(const EnvironmentLookup& env = process_environment_lookup());

// $XDG_DATA_HOME/tovik/models/whisper, else $HOME/.local/share/tovik/models/whisper, else the
// relative path models/whisper.
std::string default_whisper_model_dir(const EnvironmentLookup& env = process_environment_lookup());

}  // namespace speech
