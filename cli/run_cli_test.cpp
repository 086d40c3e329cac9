/*
 * Tests the one-invocation path of the command line: which first argument is reported as an
 * unknown command, which run-text texts are refused, and the order in which run_cli answers. That
 * order is unknown command, then no arguments, then parser output or error, then help, then the
 * model configuration, then the command itself. Each run_cli coroutine is driven to completion
 * with block_on on a support::async::Runtime. Expected results are whole std::expected values, so
 * a case checks both the error kind and the exact message.
 */
#include "cli/run_cli.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_args.hpp"
#include "cli/environment.hpp"
#include "support/async/runtime.hpp"

namespace cli {
namespace {

using Args = std::vector<std::string>;

// Only the first argument is judged. "tools foo" passes because whatever follows a command name is
// left to the parser. "Tools" and "run_text" are reported because matching is exact and
// case-sensitive. An empty first argument is reported as the empty string.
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

// "Blank" means whatever trim_white_space removes, which includes Unicode spaces such as no-break
// space, ideographic space, paragraph separator and next line. A text that passes is returned as
// given, with its surrounding white space kept.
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

// With no arguments, "help" or "--version", the answer comes before the configuration is read, so
// broken_kind does not matter. "foo --version" is refused as an unknown command before the parser
// sees it. "--" reaches the parser, which returns a usage error carrying the help text. With
// broken_kind, the kind error appears even for run-text without text and for tools. " fallback "
// is answered by the debug model with its spaces intact.
TEST(RunCli, AnswersInTheOrderOfItsSteps) {
  const std::string help = render_top_level_help();
  const std::string bad_kind =
      "unsupported model kind 'bogus', expected openai, openai_compatible, claude, or built_in_local";
  const Environment no_variables = environment_of({});
  const Environment broken_kind = environment_of({{"TOVIK_MODEL_KIND", "bogus"}});
  using Result = std::expected<std::string, CliError>;
  struct Case {
    Args args;
    Environment env;
    Result expected;
  };
  const std::vector<Case> cases = {
      {{}, broken_kind, help},
      {{"help"}, broken_kind, help},
      {{"help", "--model-kind", "unsupported"}, no_variables, help},
      {{"--version"}, broken_kind, "tovik 0.1.0\n"},
      {{"foo", "--version"}, no_variables, std::unexpected(CliError::usage("unknown command: foo\n\n" + help))},
      {{""}, no_variables, std::unexpected(CliError::usage("unknown command: \n\n" + help))},
      {{"--"}, no_variables, std::unexpected(CliError::usage(help))},
      {{"run-text"}, no_variables, std::unexpected(CliError::usage("run-text requires --text"))},
      {{"run-text", "-t", " \t"}, no_variables, std::unexpected(CliError::usage("run-text requires --text"))},
      // The configuration is read before the text is looked at, and for commands that use no model.
      {{"run-text"}, broken_kind, std::unexpected(CliError::usage(bad_kind))},
      {{"tools"}, broken_kind, std::unexpected(CliError::usage(bad_kind))},
      {{"transcribe-audio", "a.wav"}, broken_kind, std::unexpected(CliError::usage(bad_kind))},
      {{"models", "--model-kind", "local"}, no_variables,
       std::unexpected(CliError::usage("built_in_local model config requires --model-path or --routing-model-path"))},
      {{"run-text", "-t", " fallback "}, no_variables, "default model response:  fallback "},
      {{"run-audio", "no-such.wav"}, no_variables,
       std::unexpected(CliError::failed("failed to read audio file no-such.wav: No such file or directory"))},
      {{"transcribe-audio", "no-such.wav"}, no_variables,
       std::unexpected(CliError::failed("failed to read audio file no-such.wav: No such file or directory"))},
  };
  // One runtime is built and reused for every case.
  support::async::Runtime runtime(1);
  for (const Case& c : cases) {
    EXPECT_EQ(runtime.block_on(run_cli(c.args, c.env)), c.expected) << ::testing::PrintToString(c.args);
  }
}

// A URL and a model id in the variables leave the debug runtime, so the listing shows the cli_
// endpoints. In the second run, "--routing-model-id r" changes only the routing endpoint.
// "--default-model-kind claude" changes only the default one, whose model id still falls back to
// the plain "m".
TEST(RunCli, ListingsDescribeTheRuntimeOfTheConfiguration) {
  support::async::Runtime runtime(1);
  const Environment env = environment_of({{"TOVIK_MODEL_URL", "http://127.0.0.1:9/v1"}, {"TOVIK_MODEL_ID", "m"}});
  EXPECT_EQ(runtime.block_on(run_cli({"models"}, env)),
            "models:\n"
            "- cli_routing kind=openai_compatible model_id=m enabled=true\n"
            "- cli_default kind=openai_compatible model_id=m enabled=true");
  // Options on the command line win over the variables.
  EXPECT_EQ(runtime.block_on(run_cli({"models", "--routing-model-id", "r", "--default-model-kind", "claude"}, env)),
            "models:\n"
            "- cli_routing kind=openai_compatible model_id=r enabled=true\n"
            "- cli_default kind=claude model_id=m enabled=true");
}

// With no URL or file configured, the debug runtime routes the text. An unknown action fails the
// run, and run_cli returns the run's whole report as a failed error: status, error and the events
// up to run.failed.
TEST(RunCli, AFailedRunIsReportedAsTheFailedRunReport) {
  support::async::Runtime runtime(1);
  EXPECT_EQ(runtime.block_on(run_cli({"run-text", "--action", "nope", "-t", "hello"}, environment_of({}))),
            std::unexpected(CliError::failed("status=failed\n"
                                             "error=route action not found: nope\n"
                                             "events:\n"
                                             "- run.started\n"
                                             "- task.created\n"
                                             "- router.started\n"
                                             "- run.failed message=route action not found: nope")));
}

// The comparison is against parse_cli_args on the same arguments, so any change in the parser's
// wording shows up in both results together.
TEST(RunCli, PassesParserErrorsOnUnchanged) {
  support::async::Runtime runtime(1);
  std::expected<std::string, CliError> result = runtime.block_on(run_cli({"run-text", "--bogus"}, environment_of({})));
  CliParseOutcome parsed = parse_cli_args({"run-text", "--bogus"});
  ASSERT_TRUE(std::holds_alternative<CliError>(parsed));
  EXPECT_EQ(result, std::unexpected(std::get<CliError>(parsed)));
  EXPECT_TRUE(std::get<CliError>(parsed).message.starts_with("error: "));
}

}  // namespace
}  // namespace cli
