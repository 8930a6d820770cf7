#include "platform/shell/fatal.h"

#include <unistd.h>

#include <string>

namespace vorel::shell {
void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::_exit(101);
}
}  // namespace vorel::shell
