#include "src/signin/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vorel::app {

void signin_log(std::string_view text) {
  std::string line = "[vorel-signin] ";
  line += text;
  line += '\n';
  // One write keeps the line whole among other threads' output; the loop only
  // finishes a write that a signal or a full pipe cut short.
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace vorel::app
