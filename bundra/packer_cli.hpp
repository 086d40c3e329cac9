// The command line of bundra: one command, developer-sign, and how an argument list becomes its
// arguments or a text that the parser rendered (help, version, usage error) with its exit status.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace bundra {

inline constexpr std::string_view PACKER_PROGRAM_NAME = "bundra";
inline constexpr std::string_view PACKER_VERSION = "0.1.0";
inline constexpr std::string_view PACKER_HELP_TEMPLATE = "{name} {version}\n\nUsage: {usage}\n\n{all-args}\n";

// Paths keep the bytes they were given.
struct DeveloperSignArgs {
  std::filesystem::path root;
  std::optional<std::filesystem::path> output;
  std::filesystem::path developer_public_key;
  std::filesystem::path developer_private_key;
  std::optional<std::int64_t> developer_expires_at;  // seconds since the Unix epoch

  bool operator==(const DeveloperSignArgs&) const = default;
};

// A text the parser rendered, for standard output when the status is 0, else standard error.
struct ParserReply {
  std::string text;
  int exit_status = 0;

  bool operator==(const ParserReply&) const = default;
};

using PackerCliOutcome = std::variant<DeveloperSignArgs, ParserReply>;

// The definition of the whole command line, built anew on every call.
std::unique_ptr<CLI::App> build_packer_cli();

// A signed 64-bit decimal integer with an optional sign, or why the text is not one.
std::expected<std::int64_t, std::string> parse_decimal_i64(std::string_view text);

// Matches `args` (without the program name). No argument at all is the help as an error.
PackerCliOutcome parse_packer_cli(const std::vector<std::string>& args);

}  // namespace bundra
