#include "system-limits/testing/run_seeing.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace system_limits::testing {
namespace {

// With SIGCHLD ignored the kernel reaps the probe's child itself, and waitpid fails with ECHILD:
// the probe answers that it cannot tell, rather than asking again for ever.
TEST(RunSeeing, TheProbeEndsWhenItsChildCannotBeWaitedFor) {
  if (std::system("command -v unshare >/dev/null") != 0) GTEST_SKIP() << "no unshare program to start";
  EXPECT_EXIT(
      {
        std::signal(SIGCHLD, SIG_IGN);
        alarm(300);  // a probe that waits for ever ends here, killed, and the test fails
        std::_Exit(can_run_seeing() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace system_limits::testing
