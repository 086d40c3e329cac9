#include <csignal>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bundra/developer_sign.hpp"
#include "bundra/packer_cli.hpp"

namespace {

// A closed pipe or a full disk loses the text; the exit status still tells how the run ended.
void write_text(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away makes writes fail with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a package beyond the file size limit is a failed write, reported, and the earlier
  // package kept, instead of a killed process.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  bundra::PackerCliOutcome outcome = bundra::parse_packer_cli(args);
  if (const auto* reply = std::get_if<bundra::ParserReply>(&outcome)) {
    write_text(reply->exit_status == 0 ? stdout : stderr, reply->text);
    return reply->exit_status;
  }
  bundra::PackerResult<void> run = bundra::run_developer_sign(std::get<bundra::DeveloperSignArgs>(outcome));
  if (!run) {
    write_text(stderr, fmt::format("bundra: {}\n", run.error()));
    return 1;
  }
  return 0;
}
