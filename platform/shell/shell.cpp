/*
 * Formats the shell's two per-command error texts, copying the command name in as given, without
 * quoting it.
 */
#include "platform/shell/shell.h"

namespace vorel::shell {

std::string not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string not_a_window_text(std::string_view command) {
  return "command " + std::string(command) + ": the calling web view belongs to no window";
}

}  // namespace vorel::shell
