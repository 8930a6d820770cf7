#include "src/signin/log.h"

#include <unistd.h>

#include <string>

#include "platform/base/posix.h"

namespace vorel::app {

void signin_log(std::string_view text) {
  std::string line = "[vorel-signin] ";
  line += text;
  line += '\n';
  // One write keeps the line whole among other threads' output; the loop only
  // finishes a write that a signal or a full pipe cut short.
  (void)posix::write_all(STDERR_FILENO, line);
}

}  // namespace vorel::app
