// What every sign-in operation is given, how they fail, and the shared
// sign-out.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop-shell/shared-signin/record.h"
#include "desktop-shell/shared-signin/server.h"

namespace vorel::signin {

inline constexpr std::chrono::milliseconds kLockWait{3000};

struct SigninContext {
  VaultIds vault;
  std::filesystem::path dir;
  std::chrono::milliseconds lock_wait = kLockWait;
  SigninHttp http;
};

// The context built the same way by every user: vault_ids, the given
// directory, a 3 s lock wait and a new signin_http_client. Users on the
// event-loop thread pass kMainThreadVaultReadBound.
SigninContext signin_context(std::filesystem::path dir, std::chrono::milliseconds vault_read_bound =
                                                            vault::kSecretServiceTimeout);

struct SigninError {
  enum class Kind { Busy, Refused, NoVault, Other };
  Kind kind;
  // For Other: "bad-token", "bad-ticket", "unavailable" or "bad-reply".
  std::string text;

  static SigninError busy() { return {Kind::Busy, {}}; }
  static SigninError refused() { return {Kind::Refused, {}}; }
  static SigninError no_vault() { return {Kind::NoVault, {}}; }
  static SigninError other(std::string text) { return {Kind::Other, std::move(text)}; }

  // "busy", "refused", "no-vault", or the carried text.
  std::string_view word() const;
};

SigninError signin_error_from(NetFailure failure);

// Under the device lock: ends the stored session on the server (outcome
// ignored), deletes the entry, raises the sign-out marker. True when a valid
// record existed. Fails only with Busy or NoVault.
std::expected<bool, SigninError> shared_sign_out(const SigninContext& context);

}  // namespace vorel::signin
