#pragma once
// The start-up restore: turns the device's shared sign-in into a one-time ticket that
// signs this shell's panel in through the hand-off address.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "src/signin/context.h"

namespace vorel::app {

// Why the panel falls back to its own sign-in.
enum class RestoreFailure : std::uint8_t { NoRecord, Refused, Offline, Busy, NoVault };

inline constexpr std::array<std::string_view, 5> kRestoreFailureWords = {
    "no-record", "refused", "offline", "busy", "no-vault"};

inline std::string_view restore_failure_word(RestoreFailure failure) {
  return kRestoreFailureWords[static_cast<std::uint8_t>(failure)];
}

// Sets SIGNED_OUT_SEEN to the marker's current value, then, under the device lock,
// refreshes the stored session, stores the rotated refresh token, mints a ticket and
// gives the hand-off address that leads on to `start_url`'s path. Logs one line.
std::expected<std::string, RestoreFailure> restore_shared_session(
    const std::string& start_url, const ContextMaker& make_context = main_thread_signin_context);

}  // namespace vorel::app
