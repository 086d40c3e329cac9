/*
 * Table tests for the language helpers and for how build_transcription_job chooses between a
 * transcriber's configured language and a per-call hint.
 */
#include "speech-whisper/language.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "speech-whisper/whisper_transcriber.hpp"

namespace speech {
namespace {

using Language = std::optional<std::string>;

TEST(NormalizeLanguage, KeepsTheLowerCasedPrimaryCode) {
  struct Case {
    std::optional<std::string_view> text;
    Language expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"en", "en"},
      {" en-GB ", "en"},
      {"zh-Hant", "zh"},
      {"pt_BR", "pt"},
      {"EN", "en"},
      {"yue", "yue"},
      {"c3po", "c3po"},
      {"en -US", "en"},
      {"\u00a0de\u3000", "de"},
      {"fr-CA-x-y", "fr"},
      {"", std::nullopt},
      {" \t", std::nullopt},
      {"-US", std::nullopt},
      {" _x", std::nullopt},
      {"en us", std::nullopt},
      {"fran\u00e7ais", std::nullopt},
      {"de.", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_language(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

TEST(ConfiguredLanguage, KeepsAutoAndNormalisesTheRest) {
  struct Case {
    std::string text;
    Language expected;
  };
  // "autos" is not the keyword, so it goes through normalisation like any other code.
  const std::vector<Case> cases = {
      {"", std::nullopt},      {" \n ", std::nullopt}, {"auto", "auto"},  {" AUTO ", "auto"},
      {"AuTo", "auto"},        {"autos", "autos"},     {"de-AT", "de"},   {"  Es_mx", "es"},
      {"fran\u00e7ais", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(configured_language(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

TEST(BuildTranscriptionJob, TheConfiguredLanguageWinsUnlessItIsAuto) {
  struct Case {
    Language configured;
    Language hint;
    Language expected;
  };
  // An absent configured language acts like "auto": the normalised hint decides, and an unusable
  // or missing hint leaves the language absent.
  const std::vector<Case> cases = {
      {std::nullopt, " en-GB ", "en"},
      {std::nullopt, "zh-Hant", "zh"},
      {std::nullopt, "fran\u00e7ais", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"auto", "fr", "fr"},
      {"auto", std::nullopt, std::nullopt},
      {"de", "fr", "de"},
      {"de", std::nullopt, "de"},
  };
  for (const Case& c : cases) {
    // The path and the three numbers must reach the job unchanged, so only the language choice
    // varies between cases.
    const WhisperTranscriber transcriber{"/models/m.bin", c.configured, 3, 2, 5};
    EXPECT_EQ(build_transcription_job(transcriber, c.hint), (TranscriptionJob{"/models/m.bin", c.expected, 3, 2, 5}))
        << ::testing::PrintToString(c.configured) << " " << ::testing::PrintToString(c.hint);
  }
}

}  // namespace
}  // namespace speech
