// The transcription language: a lower-case code such as "en", or "auto" to let whisper.cpp
// detect it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace speech {

// A language for a transcriber's settings: absent for a blank text, "auto" for auto in any
// letter case, else `normalize_language` of the trimmed text.
std::optional<std::string> configured_language(std::string text);

// The lower-cased code before any "-" or "_" ("en-US" gives "en", "pt_BR" gives "pt"), or
// absent when that part is blank or holds anything but ASCII letters and digits.
std::optional<std::string> normalize_language(std::optional<std::string_view> text);

}  // namespace speech
