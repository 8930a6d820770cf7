#pragma once
#include <expected>
#include <string>

namespace vorel::shell {
// A window-shell request that either succeeds or fails with the shell's description.
using Status = std::expected<void, std::string>;

inline Status ok() { return {}; }
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}
}  // namespace vorel::shell
