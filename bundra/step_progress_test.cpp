/*
 * Checks the exact text of progress frames and the final line, both plain and with SGR colour
 * codes.
 */
#include "bundra/step_progress.hpp"

#include <gtest/gtest.h>

namespace bundra {
namespace {

TEST(StepProgress, FramesAndFinalLine) {
  EXPECT_EQ(progress_frame(0, false), "[=                       ]");
  // Index 10 gives 11 "=" and 13 spaces, which makes 24 cells between the brackets.
  EXPECT_EQ(progress_frame(10, false), "[===========             ]");
  EXPECT_EQ(progress_frame(23, false), "[========================]");
  EXPECT_EQ(progress_frame(0, true),
            "\x1b[36m[\x1b[0m\x1b[34m=\x1b[0m\x1b[90m" + std::string(23, ' ') + "\x1b[0m\x1b[36m]\x1b[0m");
  // At index 23 the empty part has no spaces, yet its colour codes still wrap the empty string.
  EXPECT_EQ(progress_frame(23, true),
            "\x1b[36m[\x1b[0m\x1b[34m" + std::string(24, '=') + "\x1b[0m\x1b[90m\x1b[0m\x1b[36m]\x1b[0m");
  EXPECT_EQ(final_progress_line("signing package", false), "[" + std::string(24, '=') + "] signing package");
  EXPECT_EQ(final_progress_line("signing package", true),
            "\x1b[36m[\x1b[0m\x1b[34m" + std::string(24, '=') + "\x1b[0m\x1b[36m]\x1b[0m \x1b[32msigning package\x1b[0m");
}

}  // namespace
}  // namespace bundra
