/*
 * Tests model path resolution against an in-memory environment map, covering precedence, trailing
 * slashes, and values that count as unset.
 */
#include "speech-whisper/model_path.hpp"

#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace speech {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// Stands in for the process environment. The std::less<> comparator lets find take the string_view
// name without building a string.
EnvironmentLookup environment(Variables variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(ResolveWhisperModelPath, TakesTheFirstUsableVariable) {
  const std::string file = "ggml-large-v3-turbo.bin";
  struct Case {
    Variables variables;
    std::string expected;
  };
  // A set model variable wins over every other source and is kept verbatim, even when blank. An
  // empty value, or one like "\xff" or "\xc3" that is not valid UTF-8, falls through to the next
  // source.
  const std::vector<Case> cases = {
      {{{"SPEECH_WHISPER_MODEL", "/m/x.bin"}, {"SPEECH_WHISPER_MODEL_DIR", "/d"}, {"HOME", "/h"}}, "/m/x.bin"},
      {{{"SPEECH_WHISPER_MODEL", "  "}}, "  "},
      {{{"SPEECH_WHISPER_MODEL", "rel/x.bin"}}, "rel/x.bin"},
      {{{"SPEECH_WHISPER_MODEL", ""}, {"SPEECH_WHISPER_MODEL_DIR", "/d"}}, "/d/" + file},
      {{{"SPEECH_WHISPER_MODEL_DIR", "/d/"}}, "/d/" + file},
      {{{"SPEECH_WHISPER_MODEL", "\xff"}, {"HOME", "/h"}}, "/h/.local/share/tovik/models/whisper/" + file},
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/tovik/models/whisper/" + file},
      {{{"XDG_DATA_HOME", "/x/"}}, "/x/tovik/models/whisper/" + file},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h/"}}, "/h/.local/share/tovik/models/whisper/" + file},
      {{{"XDG_DATA_HOME", "\xc3"}, {"HOME", "/h"}}, "/h/.local/share/tovik/models/whisper/" + file},
      {{}, "models/whisper/" + file},
      {{{"HOME", ""}}, "models/whisper/" + file},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_whisper_model_path(environment(c.variables)), c.expected)
        << ::testing::PrintToString(c.variables);
  }
  EXPECT_EQ(default_whisper_model_dir(environment({})), "models/whisper");
}

TEST(EnvNonEmpty, RefusesUnsetEmptyAndInvalidValues) {
  // BLANK shows that whitespace alone counts as a value. BROKEN fails only on UTF-8 validity,
  // since it is neither empty nor unset.
  const EnvironmentLookup env = environment({{"BLANK", " "}, {"EMPTY", ""}, {"BROKEN", "a\xff"}, {"SET", "v"}});
  EXPECT_EQ(env_non_empty("BLANK", env), " ");
  EXPECT_EQ(env_non_empty("SET", env), "v");
  EXPECT_EQ(env_non_empty("EMPTY", env), std::nullopt);
  EXPECT_EQ(env_non_empty("BROKEN", env), std::nullopt);
  EXPECT_EQ(env_non_empty("UNSET", env), std::nullopt);
}

}  // namespace
}  // namespace speech
