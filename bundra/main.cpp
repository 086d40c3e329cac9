#include <csignal>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bundra/developer_sign.hpp"
#include "bundra/packer_cli.hpp"
#include "support/io/stream_write.hpp"
#include "support/text/terminal_text.hpp"

int main(int argc, char** argv) {
  // A reader that went away makes writes fail with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a package beyond the file size limit is a failed write, reported, and the earlier
  // package kept, instead of a killed process.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  bundra::PackerCliOutcome outcome = bundra::parse_packer_cli(args);
  if (const auto* reply = std::get_if<bundra::ParserReply>(&outcome)) {
    auto written = support::io::write_and_flush(reply->exit_status == 0 ? stdout : stderr, reply->text);
    // Help or a version that never arrived is no success; a failed usage message still fails.
    if (!written && reply->exit_status == 0) {
      (void)support::io::write_and_flush(stderr, fmt::format("bundra: failed to write output: {}\n", written.error()));
      return 1;
    }
    return reply->exit_status;
  }
  bundra::PackerResult<void> run = bundra::run_developer_sign(std::get<bundra::DeveloperSignArgs>(outcome));
  if (!run) {
    // The message may quote what others wrote (template values and keys, names, arguments), so the
    // whole line is escaped; names that were escaped already show the same. Should standard error
    // fail too, the status alone tells how the run ended.
    const std::string message = support::text::escape_for_terminal(run.error().message);
    (void)support::io::write_and_flush(stderr, fmt::format("bundra: {}\n", message));
    return 1;
  }
  return 0;
}
