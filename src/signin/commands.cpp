#include "src/signin/commands.h"

#include "desktop-shell/shared-signin/device.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/args.h"
#include "platform/text/utf.h"
#include "platform/url/url.h"
#include "src/main/panel.h"
#include "src/signin/log.h"
#include "src/signin/watch.h"

namespace vorel::app {
namespace {

using signin::SigninError;

// Exactly one blocking-pool task; a task that ends without a result gives "worker".
void run_blocking(std::function<SigninTaskResult()> work,
                  std::function<void(SigninTaskResult)> then) {
  runtime::Runtime::global().spawn_blocking<SigninTaskResult>(
      std::move(work), [then = std::move(then)](std::expected<SigninTaskResult, std::string> done) {
        then(done ? std::move(*done) : std::unexpected(std::move(done.error())));
      });
}

void answer(const shell::Reply& reply, const SigninTaskResult& result) {
  if (result)
    reply.resolve(*result);
  else
    reply.reject(result.error());
}

SigninTaskResult finish(std::string_view op, std::string_view success_text,
                        const std::expected<bool, SigninError>& result) {
  if (!result) {
    std::string word(result.error().word());
    signin_log(std::string(op) + ": " + word);
    return std::unexpected(std::move(word));
  }
  signin_log(success_text);
  return *result;
}

// The calling window; null, with the call answered by the shell's text, when there is none.
std::shared_ptr<shell::Window> calling_window(const shell::Invocation& inv) {
  auto window = shell::args::calling_window(inv);
  if (!window) {
    inv.reply.reject(window.error());
    return nullptr;
  }
  return *window;
}

// Judged on the calling document's own address; answers "no" when it is not the panel
// in the main window.
bool own_page(const shell::Invocation& inv, const shell::Window& window) {
  if (is_own_panel_page(window, inv.caller.url)) return true;
  inv.reply.reject("no");
  return false;
}

// Under the held lock: redeems the ticket and stores the record of its session. The
// write comes last, so a failure leaves the stored record as it was.
std::expected<bool, SigninError> redeem_and_store(const signin::SigninContext& ctx,
                                                  signin::DeviceLock& lock,
                                                  std::string_view ticket) {
  auto session = signin::redeem_ticket(ctx.http, ticket);
  if (!session) return std::unexpected(signin::signin_error_from(session.error()));
  auto record = signin::SharedRecord::new_record(session->user_id, session->refresh_token);
  if (!record) return std::unexpected(SigninError::no_vault());
  lock.heartbeat();
  if (!signin::vault_store(ctx.vault, signin::shared_record_json(*record)))
    return std::unexpected(SigninError::no_vault());
  return true;
}

using Body = SigninTaskResult (*)(std::string, std::filesystem::path, const ContextMaker&);

// Mint and share: window, argument, own page, switch, directory, blocking task.
void token_command(shell::Invocation inv, std::string_view key, Body body,
                   ContextMaker make_context) {
  auto window = calling_window(inv);
  if (!window) return;
  auto text = shell::args::required_string(inv, key);
  if (!text) return inv.reply.reject(text.error());
  if (!own_page(inv, *window)) return;
  if (!signin::shared_signin_enabled()) return inv.reply.resolve(false);
  run_blocking(
      [body, text = std::move(*text), dir = signin::signin_dir(),
       make = std::move(make_context)]() mutable {
        return body(std::move(text), std::move(dir), make);
      },
      [reply = inv.reply](SigninTaskResult result) { answer(reply, result); });
}

}  // namespace

SigninTaskResult run_signin_mint(std::string access, std::filesystem::path dir,
                                 const ContextMaker& make_context) {
  auto result = [&]() -> std::expected<bool, SigninError> {
    const signin::SigninContext ctx = make_context(std::move(dir));
    // Only this test trims: the token goes to the server exactly as received.
    if (text::is_blank(access)) return std::unexpected(SigninError::other("bad-token"));
    // Held from before the first request until after the vault write.
    auto lock = signin::acquire_device_lock(ctx.dir, ctx.lock_wait);
    if (!lock) return std::unexpected(SigninError::busy());
    lock->heartbeat();
    auto ticket = signin::mint_ticket(ctx.http, access);
    if (!ticket) return std::unexpected(signin::signin_error_from(ticket.error()));
    lock->heartbeat();
    return redeem_and_store(ctx, *lock, *ticket);
  }();
  return finish("mint", "mint: shared record written", result);
}

SigninTaskResult run_signin_adopt(std::string ticket, std::filesystem::path dir,
                                  const ContextMaker& make_context) {
  auto result = [&]() -> std::expected<bool, SigninError> {
    const signin::SigninContext ctx = make_context(std::move(dir));
    if (text::is_blank(ticket)) return std::unexpected(SigninError::other("bad-ticket"));
    auto lock = signin::acquire_device_lock(ctx.dir, ctx.lock_wait);
    if (!lock) return std::unexpected(SigninError::busy());
    lock->heartbeat();
    return redeem_and_store(ctx, *lock, ticket);
  }();
  return finish("adopt", "adopt: shared record written", result);
}

SigninTaskResult run_signin_forget(std::filesystem::path dir, const ContextMaker& make_context) {
  auto result = [&] {
    const signin::SigninContext ctx = make_context(std::move(dir));
    return signin::shared_sign_out(ctx);
  }();
  return finish("forget", result && !*result ? "forget: no record" : "forget: record removed",
                result);
}

void forget_shared_signin(ContextMaker make_context, std::function<void(SigninTaskResult)> then) {
  if (!signin::shared_signin_enabled()) return then(false);
  run_blocking(
      [dir = signin::signin_dir(), make = std::move(make_context)]() mutable {
        return run_signin_forget(std::move(dir), make);
      },
      std::move(then));
}

void signin_mint_command(shell::Invocation inv, ContextMaker make_context) {
  token_command(std::move(inv), "access", run_signin_mint, std::move(make_context));
}

void signin_share_command(shell::Invocation inv, ContextMaker make_context) {
  token_command(std::move(inv), "ticket", run_signin_adopt, std::move(make_context));
}

void signin_state_command(shell::Invocation inv, const ContextMaker& make_context) {
  auto window = calling_window(inv);
  if (!window || !own_page(inv, *window)) return;
  bool signed_in = false;
  if (signin::shared_signin_enabled()) {
    const signin::SigninContext ctx = make_context(signin::signin_dir());
    // A store that cannot be read counts as signed out.
    auto record = signin::read_shared_record(ctx.vault);
    signed_in = record && record->has_value();
  }
  inv.reply.resolve(shell::Json{{"signed_in", signed_in}});
}

void signin_forget_command(shell::Invocation inv, ContextMaker make_context) {
  forget_shared_signin(std::move(make_context),
                       [reply = inv.reply](SigninTaskResult result) { answer(reply, result); });
}

void signin_forget_here_command(shell::Invocation inv, ContextMaker make_context) {
  auto window = calling_window(inv);
  if (!window || !own_page(inv, *window)) return;
  forget_shared_signin(std::move(make_context),
                       [reply = inv.reply, window](SigninTaskResult result) {
                         if (!result) return reply.reject(result.error());
                         // This process's own sign-out: the watch must not take it for one made
                         // elsewhere.
                         SIGNED_OUT_SEEN.exchange(signin::read_signed_out_at(signin::signin_dir()));
                         signin_log("forget: this app clears its cookies now");
                         if (auto panel = url::parse(DEFAULT_PANEL_URL))
                           clear_then_navigate(window, panel->href());
                         else
                           (void)window->clear_browsing_data([](const shell::Status&) {});
                         reply.resolve(*result);
                       });
}

void vorel_signin_mint(shell::Invocation inv) {
  signin_mint_command(std::move(inv), default_signin_context);
}
void vorel_signin_share(shell::Invocation inv) {
  signin_share_command(std::move(inv), default_signin_context);
}
void vorel_signin_state(shell::Invocation inv) {
  // Answered on the thread that delivers the call, the event loop's.
  signin_state_command(std::move(inv), main_thread_signin_context);
}
void vorel_signin_forget(shell::Invocation inv) {
  signin_forget_command(std::move(inv), default_signin_context);
}
void vorel_signin_forget_here(shell::Invocation inv) {
  signin_forget_here_command(std::move(inv), default_signin_context);
}

}  // namespace vorel::app
