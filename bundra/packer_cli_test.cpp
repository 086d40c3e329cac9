/*
 * Checks the bundra command line through tables of argument lists and the outcomes expected of
 * parse_packer_cli and parse_decimal_i64. Each table is run by one loop, so a new case needs only
 * a new row. An accepted list must yield DeveloperSignArgs equal field by field, and a refused or
 * informational list must yield a ParserReply whose whole text and exit status match. Any change
 * to wording, usage lines or the escaping of quoted arguments therefore shows up here. The integer
 * cases pin both ends of the signed 64-bit range and the message for each way a text fails.
 */
#include "bundra/packer_cli.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace bundra {
namespace {

// The three options developer-sign requires, with short values; rows add further options after
// them through with().
const std::vector<std::string> REQUIRED = {"developer-sign", "--root", "plug", "--developer-public-key", "pk",
                                           "--developer-private-key", "sk"};

// Extra arguments go after the required ones, so an extra "--root" becomes a second occurrence and
// must be reported as repeated.
std::vector<std::string> with(std::vector<std::string> extra) {
  std::vector<std::string> args = REQUIRED;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(ParsePackerCli, ReadsDeveloperSignArguments) {
  // Rows cover options in any order, the "--name=value" form, a leading plus, both ends of the
  // int64 range, and "--output=", which must give an output that is present but empty rather than
  // absent.
  const std::vector<std::pair<std::vector<std::string>, DeveloperSignArgs>> cases = {
      {REQUIRED, {"plug", std::nullopt, "pk", "sk", std::nullopt}},
      {with({"--output", "out/x.zpk", "--developer-expires-at", "1700000000"}),
       {"plug", "out/x.zpk", "pk", "sk", 1700000000}},
      {{"developer-sign", "--developer-private-key=sk", "--developer-expires-at", "-5", "--root=plug",
        "--developer-public-key", "pk"},
       {"plug", std::nullopt, "pk", "sk", -5}},
      {with({"--output=", "--developer-expires-at=+9223372036854775807"}), {"plug", "", "pk", "sk", INT64_MAX}},
      {with({"--developer-expires-at=-9223372036854775808"}), {"plug", std::nullopt, "pk", "sk", INT64_MIN}},
  };
  for (const auto& [args, expected] : cases) {
    const PackerCliOutcome outcome = parse_packer_cli(args);
    // On failure the reply text is printed, so the usage error that came back is visible instead
    // of only a failed type check.
    ASSERT_TRUE(std::holds_alternative<DeveloperSignArgs>(outcome)) << std::get<ParserReply>(outcome).text;
    EXPECT_EQ(std::get<DeveloperSignArgs>(outcome), expected);
  }
}

TEST(ParsePackerCli, RendersHelpVersionAndUsageErrors) {
  // The exact top-level help: an empty list returns it with status 2, and "--help" or "help"
  // return it with status 0.
  const std::string top_help =
      "bundra 0.1.0\n\nUsage: bundra [OPTIONS] <COMMAND>\n\nCommands:\n"
      "  developer-sign  Build a developer-signed ZPK package\n"
      "  help            Print this message or the help of the given subcommand(s)\n\n"
      "Options:\n"
      "  -h, --help     Print this help message and exit\n"
      "  -V, --version  Display program version information and exit\n";
  // The whole usage error text: the message, the usage line of the command where parsing stopped,
  // and the closing hint.
  auto usage_error = [](std::string_view message, std::string_view usage) {
    return fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage);
  };
  const std::string sign_usage = "bundra developer-sign [OPTIONS]";
  const std::vector<std::pair<std::vector<std::string>, ParserReply>> cases = {
      {{}, {top_help, 2}},
      {{"--help"}, {top_help, 0}},
      {{"help"}, {top_help, 0}},
      {{"-V"}, {"bundra 0.1.0\n", 0}},
      {{"--version"}, {"bundra 0.1.0\n", 0}},
      {{"--root", "x"}, {usage_error("unexpected argument '--root' found", "bundra [OPTIONS] <COMMAND>"), 2}},
      {{"pack"}, {usage_error("unexpected argument 'pack' found", "bundra [OPTIONS] <COMMAND>"), 2}},
      {{"help", "pack"}, {usage_error("unrecognized subcommand 'pack'", "bundra [OPTIONS] <COMMAND>"), 2}},
      {{"developer-sign", "--root", "x"},
       {usage_error("the following required arguments were not provided:\n"
                    "  --developer-public-key <DEVELOPER_PUBLIC_KEY>\n"
                    "  --developer-private-key <DEVELOPER_PRIVATE_KEY>",
                    sign_usage),
        2}},
      {with({"--root", "again"}), {usage_error("the argument '--root <ROOT>' cannot be used multiple times", sign_usage), 2}},
      {with({"--developer-expires-at", "1", "--developer-expires-at", "2"}),
       {usage_error("the argument '--developer-expires-at <DEVELOPER_EXPIRES_AT>' cannot be used multiple times",
                    sign_usage),
        2}},
      {with({"--developer-expires-at", "0x10"}),
       {usage_error("invalid value '0x10' for '--developer-expires-at <DEVELOPER_EXPIRES_AT>': "
                    "invalid digit found in string",
                    sign_usage),
        2}},
      {with({"--bogus"}), {usage_error("unexpected argument '--bogus' found", sign_usage), 2}},
      {with({"--output"}), {usage_error("a value is required for '--output <OUTPUT>' but none was supplied", sign_usage), 2}},
      // Arguments are quoted as a terminal is shown them.
      {{"developer-sign", "--\x1B[31mbogus\u202E"},
       {usage_error(R"(unexpected argument '--\u{1b}[31mbogus\u{202e}' found)", sign_usage), 2}},
      {{"\x1B[2Jcmd\x9B"}, {usage_error("unexpected argument '\\u{1b}[2Jcmd\uFFFD' found", "bundra [OPTIONS] <COMMAND>"), 2}},
      {{"--version=\x1B[2J"}, {usage_error(R"(Could not convert: --version = \u{1b}[2J)", "bundra [OPTIONS] <COMMAND>"), 2}},
      {{"pack\nerror: forged"}, {usage_error(R"(unexpected argument 'pack\nerror: forged' found)", "bundra [OPTIONS] <COMMAND>"), 2}},
      {{"help", "\x1B]0;title\a"}, {usage_error(R"(unrecognized subcommand '\u{1b}]0;title\u{7}')", "bundra [OPTIONS] <COMMAND>"), 2}},
      {with({"--developer-expires-at", "1\u2028\u0085"}),
       {usage_error(R"(invalid value '1\u{2028}\u{85}' for '--developer-expires-at <DEVELOPER_EXPIRES_AT>': )"
                    "invalid digit found in string",
                    sign_usage),
        2}},
  };
  for (const auto& [args, expected] : cases) {
    const PackerCliOutcome outcome = parse_packer_cli(args);
    // Both checks name the failing argument list, joined by spaces.
    ASSERT_TRUE(std::holds_alternative<ParserReply>(outcome)) << fmt::format("{}", fmt::join(args, " "));
    EXPECT_EQ(std::get<ParserReply>(outcome), expected) << fmt::format("{}", fmt::join(args, " "));
  }
  // The command's own help, asked either way.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"developer-sign", "--help"},
                                               std::vector<std::string>{"help", "developer-sign"}}) {
    // std::get throws if developer-sign arguments came back instead of a reply, and the test
    // reports that as a failure.
    const ParserReply reply = std::get<ParserReply>(parse_packer_cli(args));
    EXPECT_EQ(reply.exit_status, 0);
    // Only the start of the help is compared, through the first two options, so both ways of
    // asking must render the same command help.
    EXPECT_TRUE(reply.text.starts_with("Build a developer-signed ZPK package\n\nUsage: " + sign_usage + "\n\nOptions:\n"
                                       "      --root <ROOT>\n      --output <OUTPUT>\n"))
        << reply.text;
  }
}

// The expected column holds either the value printed back or the one message for that kind of
// failure.
TEST(ParseDecimalI64, FollowsSignedDecimalRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "0"},
      {"+42", "42"},
      {"-42", "-42"},
      {"007", "7"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "number too large to fit in target type"},
      {"-9223372036854775809", "number too small to fit in target type"},
      {"", "cannot parse integer from empty string"},
      {"-", "invalid digit found in string"},
      {"+-1", "invalid digit found in string"},
      {"--1", "invalid digit found in string"},
      {" 1", "invalid digit found in string"},
      {"1e3", "invalid digit found in string"},
      {"0x10", "invalid digit found in string"},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse_decimal_i64(text);
    // Values are printed back through to_string, so "+42" and "007" are compared as "42" and "7".
    EXPECT_EQ(parsed ? std::to_string(*parsed) : parsed.error(), expected) << text;
  }
}

}  // namespace
}  // namespace bundra
