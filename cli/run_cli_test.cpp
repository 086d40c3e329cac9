#include "cli/run_cli.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_args.hpp"
#include "support/async/runtime.hpp"

namespace cli {
namespace {

using Args = std::vector<std::string>;

TEST(FindUnknownCommand, LooksAtTheFirstArgumentOnly) {
  struct Case {
    Args args;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{""}, ""},
      {{"foo"}, "foo"},
      {{"Tools"}, "Tools"},
      {{"run_text", "--text", "x"}, "run_text"},
      {{"-x"}, std::nullopt},
      {{"--model-url", "foo"}, std::nullopt},
      {{"tools", "foo"}, std::nullopt},
      {{"help"}, std::nullopt},
      {{"models"}, std::nullopt},
      {{"plugins"}, std::nullopt},
      {{"run-text"}, std::nullopt},
      {{"run-audio"}, std::nullopt},
      {{"transcribe-audio"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_unknown_command(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(RequireRunText, RefusesOnlyAbsentOrBlankText) {
  const CliError refused = CliError::usage("run-text requires --text");
  struct Case {
    std::optional<std::string> text;
    std::expected<std::string, CliError> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::unexpected(refused)},
      {"", std::unexpected(refused)},
      {" \t\r\n", std::unexpected(refused)},
      {"\u00a0\u3000\u2029\u0085", std::unexpected(refused)},
      {"  hello\t", "  hello\t"},
      {"\u200b", "\u200b"},  // zero width space is not white space
      {"a", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(require_run_text(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

TEST(RunCli, AnswersInTheOrderOfItsSteps) {
  const std::string help = render_top_level_help();
  using Result = std::expected<std::string, CliError>;
  struct Case {
    Args args;
    Result expected;
  };
  const std::vector<Case> cases = {
      {{}, help},
      {{"help"}, help},
      {{"help", "--model-kind", "unsupported"}, help},
      {{"--version"}, "tovik 0.1.0\n"},
      {{"foo", "--version"}, std::unexpected(CliError::usage("unknown command: foo\n\n" + help))},
      {{""}, std::unexpected(CliError::usage("unknown command: \n\n" + help))},
      {{"--"}, std::unexpected(CliError::usage(help))},
      {{"run-text"}, std::unexpected(CliError::usage("run-text requires --text"))},
      {{"run-text", "-t", " \t"}, std::unexpected(CliError::usage("run-text requires --text"))},
      {{"run-text", "-t", " hi "}, std::unexpected(CliError::failed("run-text is not built yet"))},
      {{"tools"}, std::unexpected(CliError::failed("tools is not built yet"))},
      {{"models"}, std::unexpected(CliError::failed("models is not built yet"))},
      {{"plugins"}, std::unexpected(CliError::failed("plugins is not built yet"))},
      {{"run-audio", "a.wav"}, std::unexpected(CliError::failed("run-audio is not built yet"))},
      {{"transcribe-audio", "a.wav"}, std::unexpected(CliError::failed("transcribe-audio is not built yet"))},
  };
  support::async::Runtime runtime(1);
  for (const Case& c : cases) {
    EXPECT_EQ(runtime.block_on(run_cli(c.args)), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(RunCli, PassesParserErrorsOnUnchanged) {
  support::async::Runtime runtime(1);
  std::expected<std::string, CliError> result = runtime.block_on(run_cli({"run-text", "--bogus"}));
  CliParseOutcome parsed = parse_cli_args({"run-text", "--bogus"});
  ASSERT_TRUE(std::holds_alternative<CliError>(parsed));
  EXPECT_EQ(result, std::unexpected(std::get<CliError>(parsed)));
  EXPECT_TRUE(std::get<CliError>(parsed).message.starts_with("error: "));
}

}  // namespace
}  // namespace cli
