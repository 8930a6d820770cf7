// A stand-in for the shell's start: runs the command-line mode the arguments
// ask for, or says that none applies.
#include <cstdio>
#include <string>
#include <vector>

#include "src/main/cli_modes.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (auto code = vorel::app::run_command_line_mode(args)) return *code;
  std::puts("no mode");
  return 3;
}
