#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/run_cli.hpp"
#include "ggml-abort-hook/ggml_abort_hook.hpp"
#include "support/async/runtime.hpp"
#include "support/io/debug_line.hpp"
#include "system-limits/available_processors.hpp"

namespace {

// A standard stream that was closed before the start gets /dev/null, opened for reading only, in
// its place: no file or socket that a command opens can take its number, and writes to it still
// fail (EBADF) as writes to a closed stream do.
void hold_if_closed(int stream) {
  if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) return;
  const int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (held < 0 || held == stream) return;
  dup3(held, stream, O_CLOEXEC);
  close(held);
}

}  // namespace

int main(int argc, char** argv) {
  hold_if_closed(STDOUT_FILENO);
  hold_if_closed(STDERR_FILENO);
  // A reader that went away makes writes fail with EPIPE, which is reported, instead of killing
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  // ggml's last words may quote a model file: shown escaped, and waited for, as every message is.
  ggml_abort_hook::set_line_writer(support::io::write_debug_line);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::optional<support::async::Runtime> runtime;
  try {
    runtime.emplace(system_limits::available_processors());
  } catch (const std::exception& failure) {
    // Not 0 or 2: no command ran, so neither success nor a command's error applies.
    fmt::print(stderr, "Failed building the Runtime: {}\n", failure.what());
    return 1;
  }
  return runtime->block_on(cli::cli_main(std::move(args)));
}
