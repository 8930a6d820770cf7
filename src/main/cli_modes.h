// The two command-line sign-in modes, decided before anything else runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorel::app {

enum class CommandLineMode { SigninState, Signout };

// The mode that the arguments (program path included) ask for: any argument
// exactly "--vorel-signin-state" wins over any exactly "--vorel-signout".
std::optional<CommandLineMode> command_line_mode(const std::vector<std::string>& args);

// Runs the mode the arguments ask for, writes its one line, and gives the exit
// code; nullopt when neither flag is present (nothing has been done then).
std::optional<int> run_command_line_mode(const std::vector<std::string>& args);

}  // namespace vorel::app
