/*
 * Writes the message to standard error, then ends the process at once, skipping exit handlers.
 */
#include "platform/shell/fatal.h"

#include <unistd.h>

#include <string>

#include "platform/base/posix.h"

namespace vorel::shell {
void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  (void)posix::write_all(STDERR_FILENO, line);
  ::_exit(101);
}
}  // namespace vorel::shell
