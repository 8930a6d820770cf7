/*
 * Checks how the command line selects a sign-in mode: a flag counts only as a whole, exact
 * argument, at any position, and arguments without a flag run no mode.
 */
#include "src/main/cli_modes.h"

#include <gtest/gtest.h>

namespace vorel::app {
namespace {

using Mode = std::optional<CommandLineMode>;

TEST(CommandLineModeTest, ExactFlagsAnywhere) {
  struct Case {
    std::vector<std::string> args;
    Mode want;
  };
  // With both flags present SigninState wins in either order, so position does not decide. The
  // near misses differ from a flag by case, an added value, a missing dash, a trailing space or a
  // cut-off end.
  const Case cases[] = {
      {{"shell"}, std::nullopt},
      {{"shell", "--vorel-signin-state"}, CommandLineMode::SigninState},
      {{"shell", "--vorel-signout"}, CommandLineMode::Signout},
      {{"shell", "--vorel-signout", "--vorel-signin-state"}, CommandLineMode::SigninState},
      {{"shell", "--vorel-signin-state", "--vorel-signout"}, CommandLineMode::SigninState},
      {{"shell", "https://panel.vorel.ir/app", "--vorel-signout"}, CommandLineMode::Signout},
      {{"--vorel-signout"}, CommandLineMode::Signout},  // the program path counts too
      {{"shell", "--VOREL-SIGNOUT"}, std::nullopt},
      {{"shell", "--vorel-signout=1"}, std::nullopt},
      {{"shell", "--vorel-signin-state=yes"}, std::nullopt},
      {{"shell", "-vorel-signout"}, std::nullopt},
      {{"shell", "--vorel-signout "}, std::nullopt},
      {{"shell", "--vorel-signin"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(command_line_mode(c.args), c.want) << joined;
  }
}

TEST(CommandLineModeTest, NoFlagRunsNothing) {
  EXPECT_EQ(run_command_line_mode({"shell", "https://panel.vorel.ir/"}), std::nullopt);
  // An empty list, without even a program name, must be accepted as well.
  EXPECT_EQ(run_command_line_mode({}), std::nullopt);
}

}  // namespace
}  // namespace vorel::app
