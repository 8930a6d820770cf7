// Child processes started from an argument list, never through a shell.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace vorel::process {

// Where a standard stream of the child goes. Capture on standard input gives
// the child an empty input (a pipe closed at once).
enum class Stdio { Inherit, Null, Capture };

struct Command {
  // A name without '/' is looked up in PATH; otherwise it is a path.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  Stdio in = Stdio::Inherit, out = Stdio::Inherit, err = Stdio::Inherit;
  // When set, the child runs this open file itself, so what starts is exactly what the
  // caller checked; `program` is then only the child's argv[0]. The child reaches the file
  // as its descriptor 3, kept across exec, so a script's interpreter can read it too. The
  // descriptor stays the caller's.
  int exec_fd = -1;
};

struct Output {
  // The exit status, or -1 when the child was ended by a signal.
  int exit_code = -1;
  // The signal that ended the child, or 0.
  int term_signal = 0;
  // What the child wrote, when captured.
  std::string out, err;

  bool success() const { return term_signal == 0 && exit_code == 0; }
};

// Starts the command and waits for it to end, reading captured streams to
// their end. On failure to start, the error is the system's error text (for
// example "No such file or directory").
std::expected<Output, std::string> run(const Command& command);

// Starts the command and does not wait for it. The child is reaped by a
// background thread when it ends. Capture is not available here.
std::expected<pid_t, std::string> spawn_detached(const Command& command);

// Reaps a child started elsewhere when it ends, from a background thread that waits
// for that pid alone.
void reap_in_background(pid_t pid);

// The absolute path of the running executable.
std::expected<std::string, std::string> current_executable_path();

}  // namespace vorel::process
