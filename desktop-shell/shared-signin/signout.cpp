#include "desktop-shell/shared-signin/signout.h"

#include "desktop-shell/shared-signin/device.h"

namespace vorel::signin {

SigninContext signin_context(std::filesystem::path dir,
                             std::chrono::milliseconds vault_read_bound) {
  return SigninContext{vault_ids(vault_read_bound), std::move(dir), kLockWait,
                       signin_http_client()};
}

std::string_view SigninError::word() const {
  switch (kind) {
    case Kind::Busy:
      return "busy";
    case Kind::Refused:
      return "refused";
    case Kind::NoVault:
      return "no-vault";
    case Kind::Other:
      break;
  }
  return text;
}

SigninError signin_error_from(NetFailure failure) {
  switch (failure) {
    case NetFailure::Refused:
      return SigninError::refused();
    case NetFailure::Unavailable:
      return SigninError::other("unavailable");
    case NetFailure::BadReply:
      break;
  }
  return SigninError::other("bad-reply");
}

std::expected<bool, SigninError> shared_sign_out(const SigninContext& context) {
  auto lock = acquire_device_lock(context.dir, context.lock_wait);
  if (!lock) return std::unexpected(SigninError::busy());

  auto read = read_shared_record(context.vault);
  // An entry that is there but is no text can never become a record: it goes
  // like an invalid one, with no server call. Only a store that cannot be read
  // at all stops here.
  if (!read && read.error().kind != VaultReadError::Kind::NotText)
    return std::unexpected(SigninError::no_vault());
  const std::optional<SharedRecord> record = read ? std::move(*read) : std::nullopt;
  if (record) {
    lock->heartbeat();
    logout_session(context.http, record->refresh_token);
  }
  // Also when no valid record was read, so an unreadable entry goes too.
  lock->heartbeat();
  if (!vault_delete(context.vault)) return std::unexpected(SigninError::no_vault());
  raise_signed_out_marker(context.dir);
  release_device_lock(*lock);
  return record.has_value();
}

}  // namespace vorel::signin
