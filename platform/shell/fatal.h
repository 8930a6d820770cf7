#pragma once
#include <string_view>

namespace vorel::shell {
// Writes `message` and a line feed to standard error and ends the process at once with
// exit code 101; nothing is unwound.
[[noreturn]] void fatal(std::string_view message);
}  // namespace vorel::shell
