/*
 * Trades the device's stored refresh token for a one-time ticket and wraps the ticket in an
 * address for the window to open. The public function builds the context, notes the sign-out
 * marker and logs the outcome; the helper between them runs under the device lock. Its order
 * matters: read, refresh, store the rotated token, then mint.
 */
#include "src/signin/restore.h"

#include "desktop-shell/shared-signin/device.h"
#include "src/signin/log.h"
#include "src/signin/watch.h"

namespace vorel::app {
namespace {

std::expected<std::string, RestoreFailure> restore_locked(const signin::SigninContext& ctx,
                                                          const std::string& start_url) {
  using std::unexpected;
  // Held until the hand-off address is built, on every way out.
  auto lock = signin::acquire_device_lock(ctx.dir, ctx.lock_wait);
  if (!lock) return unexpected(RestoreFailure::Busy);

  auto record = signin::read_shared_record(ctx.vault);
  // A failed read differs from a good read that found no record, which the next line tests.
  if (!record) return unexpected(RestoreFailure::NoVault);
  if (!*record) return unexpected(RestoreFailure::NoRecord);

  // The heartbeats keep the lock fresh across both requests, which together may
  // outlast the lock file's stale age.
  lock->heartbeat();
  auto tokens = signin::refresh_session(ctx.http, (*record)->refresh_token);
  if (!tokens) {
    // Only a refusal proves the session dead. Time-outs and bad replies keep the record, so a
    // later start can try again.
    if (tokens.error() != signin::NetFailure::Refused) return unexpected(RestoreFailure::Offline);
    lock->heartbeat();
    (void)signin::vault_delete(ctx.vault);
    return unexpected(RestoreFailure::Refused);
  }

  auto rotated = signin::SharedRecord::new_record((*record)->user_id, tokens->refresh_token);
  if (!rotated) return unexpected(RestoreFailure::NoVault);
  lock->heartbeat();
  // Stored before minting, so a mint that fails as offline still leaves the new token for the next
  // start.
  if (!signin::vault_store(ctx.vault, signin::shared_record_json(*rotated)))
    return unexpected(RestoreFailure::NoVault);

  lock->heartbeat();
  auto ticket = signin::mint_ticket(ctx.http, tokens->token);
  if (!ticket) {
    if (ticket.error() != signin::NetFailure::Refused) return unexpected(RestoreFailure::Offline);
    lock->heartbeat();
    (void)signin::vault_delete(ctx.vault);
    return unexpected(RestoreFailure::Refused);
  }
  return signin::session_handoff_url(*ticket, signin::next_path(start_url), ctx.http.origin);
}

}  // namespace

std::expected<std::string, RestoreFailure> restore_shared_session(
    const std::string& start_url, const ContextMaker& make_context) {
  auto result = [&] {
    const signin::SigninContext ctx = make_context(signin::signin_dir());
    // Whatever follows, the watch reacts only to sign-outs made from now on.
    SIGNED_OUT_SEEN.store(signin::read_signed_out_at(ctx.dir));
    return restore_locked(ctx, start_url);
  }();
  if (result)
    signin_log("start: shared session \u2192 ticket hand-off");
  else
    signin_log("start: own sign-in (" + std::string(restore_failure_word(result.error())) + ")");
  return result;
}

}  // namespace vorel::app
