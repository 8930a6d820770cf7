#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace vorel::shell {
// A window-shell request that either succeeds or fails with the shell's description.
using Status = std::expected<void, std::string>;

inline Status ok() {
  return {};
}
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// The failure of a request from another thread that the event loop did not take up
// within its bound. The loop was only busy: the request may still run, and the window
// may well still be there.
inline constexpr std::string_view kMainLoopBusyText = "the main loop did not answer in time";
inline bool main_loop_was_busy(std::string_view failure) {
  return failure == kMainLoopBusyText;
}
}  // namespace vorel::shell
