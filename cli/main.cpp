#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/run_cli.hpp"
#include "support/async/runtime.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::optional<support::async::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& failure) {
    // Not 0 or 2: no command ran, so neither success nor a command's error applies.
    fmt::print(stderr, "Failed building the Runtime: {}\n", failure.what());
    return 1;
  }
  return runtime->block_on(cli::cli_main(std::move(args)));
}
