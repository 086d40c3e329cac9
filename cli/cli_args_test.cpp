/*
 * Checks the command line end to end through parse_cli_args. Three helpers each expect one
 * alternative of the outcome: parsed arguments, a usage error, or printed output. Any other
 * outcome is recorded as a failure, and the helper returns an empty value so the comparison still
 * runs. Table-driven tests cover commands and their arguments, model options on either side of the
 * command name, help and version text, exact error renderings and the bounds of unsigned values.
 * read_cli_args is checked on its own by loosening a freshly built definition, so that its own
 * failures can happen after a successful parse.
 */
#include "cli/cli_args.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

namespace cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Args = std::vector<std::string>;

// Reports an unexpected error or output with its full text and returns a default CliArgs. The
// caller's equality check then fails against the expected value, instead of std::get throwing.
CliArgs parsed(const Args& args) {
  CliParseOutcome outcome = parse_cli_args(args);
  if (const auto* error = std::get_if<CliError>(&outcome)) ADD_FAILURE() << error->message;
  if (const auto* output = std::get_if<ParserOutput>(&outcome)) ADD_FAILURE() << output->text;
  return std::holds_alternative<CliArgs>(outcome) ? std::get<CliArgs>(outcome) : CliArgs{};
}

// Expects a usage error of kind Usage and yields its full rendered message; any other outcome is
// recorded as a failure and yields an empty string.
std::string usage_error(const Args& args) {
  CliParseOutcome outcome = parse_cli_args(args);
  const auto* error = std::get_if<CliError>(&outcome);
  if (error == nullptr) {
    ADD_FAILURE() << "no usage error for " << ::testing::PrintToString(args);
    return {};
  }
  EXPECT_EQ(error->kind, CliError::Kind::Usage);
  return error->message;
}

// Yields the help or version text the parser rendered; a parsed result or an error counts as a
// failure.
std::string output(const Args& args) {
  CliParseOutcome outcome = parse_cli_args(args);
  const auto* text = std::get_if<ParserOutput>(&outcome);
  if (text == nullptr) {
    ADD_FAILURE() << "no output for " << ::testing::PrintToString(args);
    return {};
  }
  return text->text;
}

// Model flags with only model_url set, the shape most table rows need.
CliModelFlags with_url(std::string url) {
  CliModelFlags flags;
  flags.model_url = std::move(url);
  return flags;
}

// Each row pairs an argument list with the whole CliArgs it must read into, so both the model
// flags and the command with its fields are compared at once.
TEST(ParseCliArgs, ReadsCommandsAndTheirArguments) {
  CliModelFlags debug_flags;
  debug_flags.debug_http = true;
  debug_flags.debug_model = true;
  CliModelFlags zero_tokens;
  zero_tokens.model_context_tokens = 0;
  CliModelFlags max_tokens;
  // 4294967295 is the largest std::uint32_t, the top of the accepted range.
  max_tokens.routing_context_tokens = 4294967295u;
  CliModelFlags leading_zeros;
  // Both "010" and "+10" are expected to read as decimal ten: a leading zero does not switch to
  // octal, and a single leading plus is allowed.
  leading_zeros.default_context_tokens = 10;

  struct Case {
    Args args;
    CliArgs expected;
  };
  // Notable rows: a global option after "help" still counts, and "--model-url=" gives a present
  // empty string, not an absent value. "-t --model-url" takes the option name as the text, and
  // after "--" the token "-x.raw" is read as the audio path.
  const std::vector<Case> cases = {
      {{"help"}, {{}, command::Help{}}},
      {{"help", "--model-url", "x"}, {with_url("x"), command::Help{}}},
      {{"tools"}, {{}, command::Tools{}}},
      {{"--debug-http", "models", "--debug-model"}, {debug_flags, command::Models{}}},
      {{"plugins", "--model-context-tokens", "0"}, {zero_tokens, command::Plugins{}}},
      {{"--routing-context-tokens", "4294967295", "tools"}, {max_tokens, command::Tools{}}},
      {{"--default-context-tokens=010", "tools"}, {leading_zeros, command::Tools{}}},
      {{"--default-context-tokens", "+10", "tools"}, {leading_zeros, command::Tools{}}},
      // The later of two values wins, also across the command name.
      {{"--model-url", "a", "plugins", "--model-url", "b"}, {with_url("b"), command::Plugins{}}},
      {{"--model-url=", "tools"}, {with_url(""), command::Tools{}}},
      {{"run-text"}, {{}, command::RunText{}}},
      {{"run-text", "--action", "audit.run", "-t", "  [a,b] "}, {{}, command::RunText{"audit.run", "  [a,b] "}}},
      {{"run-text", "--text", ""}, {{}, command::RunText{std::nullopt, ""}}},
      {{"run-text", "--text=", "--action", "x"}, {{}, command::RunText{"x", ""}}},
      {{"run-text", "-t", "--model-url"}, {{}, command::RunText{std::nullopt, "--model-url"}}},
      {{"run-text", "--model-url", "--text="}, {with_url("--text="), command::RunText{}}},
      {{"run-audio", "a.wav", "--sample-rate-hz", "16000", "--debug"},
       {{}, command::RunAudio{"a.wav", std::nullopt, 16000, std::nullopt, true}}},
      {{"run-audio", "--format", "pcm", "--language", "de", "--", "-x.raw"},
       {{}, command::RunAudio{"-x.raw", "pcm", std::nullopt, "de", false}}},
      {{"transcribe-audio", "b.wav", "--sample-rate-hz=0"},
       {{}, command::TranscribeAudio{"b.wav", std::nullopt, 0, std::nullopt}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

// Every model option is given once, first all before the command name and then all after it, and
// both orders must read into the same CliArgs.
TEST(ParseCliArgs, ModelOptionsReadTheSameBeforeAndAfterTheCommand) {
  // Flags carry no value.
  const std::vector<std::pair<std::string, std::string>> given = {
      {"--model-url", "1"},
      {"--model-id", "2"},
      {"--model-kind", "3"},
      {"--model-path", "4"},
      {"--model-context-tokens", "5"},
      {"--model-backend", "6"},
      {"--model-token", "7"},
      {"--local-llm-backend", "8"},
      {"--debug-http", ""},
      {"--debug-model", ""},
      {"--routing-model-url", "11"},
      {"--routing-model-id", "12"},
      {"--routing-model-kind", "13"},
      {"--routing-model-path", "14"},
      {"--routing-context-tokens", "15"},
      {"--routing-model-backend", "16"},
      {"--routing-model-token", "17"},
      {"--default-model-url", "18"},
      {"--default-model-id", "19"},
      {"--default-model-kind", "20"},
      {"--default-model-path", "21"},
      {"--default-context-tokens", "22"},
      {"--default-model-backend", "23"},
      {"--default-model-token", "24"},
  };
  // Flags are pushed alone and valued options with their value, so the list reads "--model-url",
  // "1", ..., "--debug-http", "--debug-model", "--routing-model-url", "11", and so on.
  Args model_options;
  for (const auto& [option, value] : given) {
    model_options.push_back(option);
    if (!value.empty()) model_options.push_back(value);
  }
  // Aggregate initialisation follows the member order of CliModelFlags, so these 24 values must be
  // reordered whenever its fields are.
  const CliModelFlags expected{"1",  "2",  "3", "4",  5u,   "6",  "7",  "8",  true, true, "11", "12",
                               "13", "14", 15u, "16", "17", "18", "19", "20", "21", 22u,  "23", "24"};
  for (const char* name : {"help", "tools", "models", "plugins", "run-text", "run-audio", "transcribe-audio"}) {
    Args before = model_options;
    before.push_back(name);
    Args after = {name};
    after.insert(after.end(), model_options.begin(), model_options.end());
    // The two audio commands need their positional path, appended last in both orders.
    if (std::string(name).ends_with("audio")) {
      before.push_back("a.wav");
      after.push_back("a.wav");
    }
    CliArgs from_before = parsed(before);
    EXPECT_EQ(from_before.model_flags, expected) << name;
    // Comparing the whole CliArgs also checks that the command itself parsed the same in both
    // orders.
    EXPECT_EQ(parsed(after), from_before) << name;
  }
}

// Version is a top-level option only: the run-audio help lists no "--version", and the usage error
// table rejects "run-text --version".
TEST(ParseCliArgs, HelpAndVersionRequestsAreOutput) {
  EXPECT_EQ(output({"--version"}), "tovik 0.1.0\n");
  EXPECT_EQ(output({"-V"}), "tovik 0.1.0\n");
  EXPECT_EQ(output({"--help"}), render_top_level_help());
  EXPECT_EQ(output({"-h"}), render_top_level_help());

  std::string run_audio = output({"run-audio", "--help"});
  // A command's help lists its own options first and then the global model options, starting with
  // --model-url.
  EXPECT_THAT(run_audio, StartsWith("Transcribe audio and route the transcript\n\n"
                                    "Usage: tovik run-audio [OPTIONS] <PATH>\n\n"
                                    "Arguments:\n  <PATH>\n\nOptions:\n"
                                    "      --format <FORMAT>\n"
                                    "      --sample-rate-hz <SAMPLE_RATE_HZ>\n"
                                    "      --language <LANGUAGE>\n"
                                    "      --debug\n"
                                    "      --model-url <MODEL_URL>\n"));
  for (const char* listed : {"--routing-context-tokens <ROUTING_CONTEXT_TOKENS>",
                             "--default-model-token <DEFAULT_MODEL_TOKEN>", "--debug-model\n", "-h, --help"}) {
    EXPECT_THAT(run_audio, HasSubstr(listed));
  }
  EXPECT_THAT(run_audio, Not(HasSubstr("--version")));
  EXPECT_THAT(output({"run-text", "-h"}), HasSubstr("  -t, --text <TEXT>\n"));
}

// Each case compares the whole message: the error line, the usage line of the command that was
// reached, and the closing hint.
TEST(ParseCliArgs, UsageErrorsCarryTheParsersRendering) {
  struct Case {
    Args args;
    std::string expected;
  };
  const std::string hint = "\n\nFor more information, try '--help'.\n";
  const std::vector<Case> cases = {
      {{"run-text", "--version"},
       "error: unexpected argument '--version' found\n\nUsage: tovik run-text [OPTIONS]" + hint},
      {{"help", "tools"}, "error: unexpected argument 'tools' found\n\nUsage: tovik help [OPTIONS]" + hint},
      {{"transcribe-audio", "a.wav", "--debug"},
       "error: unexpected argument '--debug' found\n\nUsage: tovik transcribe-audio [OPTIONS] <PATH>" + hint},
      {{"run-audio", "a.wav", "b.wav"},
       "error: unexpected argument 'b.wav' found\n\nUsage: tovik run-audio [OPTIONS] <PATH>" + hint},
      {{"--bogus", "tools"}, "error: unexpected argument '--bogus' found\n\nUsage: tovik [OPTIONS] <COMMAND>" + hint},
      {{"--model-url", "x", "foo"},
       "error: unexpected argument 'foo' found\n\nUsage: tovik [OPTIONS] <COMMAND>" + hint},
      {{"run-audio", "--bogus"},
       "error: unexpected argument '--bogus' found\n\nUsage: tovik run-audio [OPTIONS] <PATH>" + hint},
      {{"run-audio"},
       "error: the following required arguments were not provided:\n  <PATH>\n\n"
       "Usage: tovik run-audio [OPTIONS] <PATH>" +
           hint},
      {{"run-text", "-t"},
       "error: a value is required for '--text <TEXT>' but none was supplied\n\nUsage: tovik run-text [OPTIONS]" +
           hint},
      {{"--debug-http=yes", "tools"},
       "error: unexpected value 'yes' for '--debug-http' found; no more were expected\n\n"
       "Usage: tovik [OPTIONS] <COMMAND>" +
           hint},
      {{"--debug-http"},
       "error: a subcommand is required but one was not provided\n"
       "  [subcommands: help, tools, models, plugins, run-text, run-audio, transcribe-audio]\n\n"
       "Usage: tovik [OPTIONS] <COMMAND>" +
           hint},
      {{"run-text", "--model-context-tokens", "4294967296"},
       "error: invalid value '4294967296' for '--model-context-tokens <MODEL_CONTEXT_TOKENS>': "
       "expected a decimal number from 0 to 4294967295\n\nUsage: tovik run-text [OPTIONS]" +
           hint},
      // Nothing given explicitly: the help itself, without the error prefix.
      {{}, render_top_level_help()},
      {{"--"}, render_top_level_help()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usage_error(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

// Each of the five unsigned options must reject every value of the list. The values are out of
// range, signed, written in another base or with an exponent, empty, padded with spaces, or
// followed by letters.
TEST(ParseCliArgs, UnsignedValuesAreDecimalWithinThirtyTwoBits) {
  const std::vector<Args> options = {
      {"tools", "--model-context-tokens"},
      {"--routing-context-tokens"},
      {"models", "--default-context-tokens"},
      {"run-audio", "a.wav", "--sample-rate-hz"},
      {"transcribe-audio", "a.wav", "--sample-rate-hz"},
  };
  for (const Args& option : options) {
    for (const char* value : {"4294967296", "99999999999999999999", "-1", "+", "++1", "+-1", "0x10", "1e3", "", " 1", "1 ", "12a"}) {
      Args args = option;
      args.push_back(value);
      // Only the bare "--routing-context-tokens" entry leaves two arguments here. It gets "tools"
      // appended, so the rejection is the value's and not that of a missing command.
      if (args.size() == 2) args.push_back("tools");
      // The error must name the rejected value and the option, for example "error: invalid value
      // '-1' for '--sample-rate-hz <".
      EXPECT_THAT(usage_error(args),
                  StartsWith(fmt::format("error: invalid value '{}' for '{} <", value, option.back())))
          << ::testing::PrintToString(args);
    }
  }
}

// The help must follow CLI_HELP_TEMPLATE: name and version, the about line and the usage line,
// then the commands and options in declaration order.
TEST(RenderTopLevelHelp, FollowsTheTemplate) {
  std::string help = render_top_level_help();
  EXPECT_THAT(help, StartsWith("tovik 0.1.0\nTovik CLI\n\nUsage: tovik [OPTIONS] <COMMAND>\n\n"
                               "Commands:\n"
                               "  help              Show the top-level help\n"
                               "  tools             List available built-in tools\n"
                               "  models            List configured debug model slots\n"
                               "  plugins           List registered plugin fixtures\n"
                               "  run-text          Route text input through the debug runtime\n"
                               "  run-audio         Transcribe audio and route the transcript\n"
                               "  transcribe-audio  Transcribe audio and print only the text\n\n"
                               "Options:\n"
                               "      --model-url <MODEL_URL>\n"
                               "      --model-id <MODEL_ID>\n"));
  EXPECT_THAT(help, HasSubstr("      --local-llm-backend <LOCAL_LLM_BACKEND>\n"
                              "      --debug-http\n"
                              "      --debug-model\n"
                              "      --routing-model-url <ROUTING_MODEL_URL>\n"));
  EXPECT_THAT(help, HasSubstr("      --default-model-token <DEFAULT_MODEL_TOKEN>\n  -h, --help "));
  EXPECT_THAT(help, HasSubstr("\n  -V, --version "));
  // Exactly one trailing line break, so printing the help adds no blank line.
  EXPECT_TRUE(help.ends_with("\n") && !help.ends_with("\n\n"));
}

// The reader's own failures cannot follow a successful parse of the real definition, so each
// case loosens the definition first.
TEST(ReadCliArgs, ReportsWhatTheMatchesLack) {
  // loosen is a plain function pointer, which the capture-free lambdas of the cases convert to.
  struct Case {
    void (*loosen)(CLI::App&);
    Args args;
    CliReadError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](CLI::App& app) { app.require_subcommand(0); },
       {"--debug-http"},
       CliReadError::Kind::MissingCommand,
       "a subcommand is required but one was not provided"},
      {[](CLI::App& app) { app.get_subcommand("tools")->name("extra"); },
       {"extra"},
       CliReadError::Kind::UnrecognizedCommand,
       "the subcommand 'extra' wasn't recognized"},
      {[](CLI::App& app) { app.get_subcommand("run-audio")->get_option("path")->required(false); },
       {"run-audio"},
       CliReadError::Kind::MissingRequiredArgument,
       "the following required argument was not provided: path"},
  };
  for (const Case& c : cases) {
    // A fresh definition per case, since each case changes it and cli_command builds a new one on
    // every call.
    auto app = cli_command();
    c.loosen(*app);
    // CLI11's vector overload of App::parse takes its arguments in reverse order, so they are
    // passed reversed to keep the order the case lists.
    app->parse(std::vector<std::string>(c.args.rbegin(), c.args.rend()));
    std::expected<CliArgs, CliReadError> read = read_cli_args(*app);
    ASSERT_FALSE(read.has_value()) << c.message;
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().message, c.message);
  }
}

// Removing --model-kind from the definition while read_cli_args still reads model_kind must end
// the process with a message that names the field.
TEST(ReadCliArgsDeathTest, StopsWhenDefinitionAndReadingDisagree) {
  auto app = cli_command();
  app->remove_option(app->get_option("--model-kind"));
  app->parse(std::vector<std::string>{"tools"});
  EXPECT_DEATH((void)read_cli_args(*app), "Mismatch between definition and access of `model_kind`. ");
}

}  // namespace
}  // namespace cli
