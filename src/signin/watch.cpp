#include "src/signin/watch.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "desktop-shell/shared-signin/device.h"
#include "platform/shell/fatal.h"
#include "platform/url/url.h"
#include "src/signin/log.h"

namespace vorel::app {

std::atomic<std::int64_t> SIGNED_OUT_SEEN{0};

void clear_then_navigate(const std::shared_ptr<shell::Window>& window, std::string url,
                         std::function<void(shell::Status)> navigated) {
  // The clear's completion and the fallback below must not both navigate.
  auto once = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<shell::Window> weak = window;
  auto go = [weak, url = std::move(url), once, navigated = std::move(navigated)] {
    if (once->exchange(true)) return;
    auto w = weak.lock();
    shell::Status status = w ? w->navigate(url) : shell::fail("the window is gone");
    if (navigated) navigated(std::move(status));
  };
  auto cleared = window->clear_browsing_data([go](const shell::Status&) { go(); });
  // A busy loop still runs the queued clear, and its completion navigates: navigating now
  // would load the page before the cookies are gone.
  if (cleared || shell::main_loop_was_busy(cleared.error())) return;
  go();
}

namespace {

// The outcome of a reload, handed over from whichever thread requests it.
struct ReloadOutcome {
  std::mutex mutex;
  std::condition_variable settled;
  std::optional<shell::Status> status;
};

}  // namespace

bool check_signed_out_elsewhere(const std::shared_ptr<shell::Window>& window,
                                const std::string& start_url,
                                std::chrono::milliseconds reload_wait) {
  const std::int64_t marker = signin::read_signed_out_at(signin::signin_dir());
  const std::int64_t seen = SIGNED_OUT_SEEN.load();
  if (marker > seen) {
    // Before anything else: a check that starts from here on sees no change.
    SIGNED_OUT_SEEN.exchange(marker);
    signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    if (auto parsed = url::parse(start_url)) {
      auto outcome = std::make_shared<ReloadOutcome>();
      clear_then_navigate(window, parsed->href(), [outcome](shell::Status status) {
        std::lock_guard lock(outcome->mutex);
        outcome->status = std::move(status);
        outcome->settled.notify_all();
      });
      std::unique_lock lock(outcome->mutex);
      outcome->settled.wait_for(lock, reload_wait, [&] { return outcome->status.has_value(); });
      // Not requested yet (the clear is still running): the next check's query tells.
      if (!outcome->status) return true;
      // Refused for a gone window or a stopped loop ends the watch; a busy loop does not.
      return *outcome->status || shell::main_loop_was_busy(outcome->status->error());
    }
    // Nothing to load, but the cookies still go; whether the view answers decides.
    (void)window->clear_browsing_data([](const shell::Status&) {});
  }
  auto address = window->current_url();
  return address || shell::main_loop_was_busy(address.error());
}

void on_window_focus_signout_check(const shell::WindowEvent& event,
                                   const std::shared_ptr<shell::Window>& window,
                                   const std::string& start_url) {
  if (event.kind != shell::WindowEvent::Kind::Focused || !event.focused) return;
  (void)check_signed_out_elsewhere(window, start_url);
}

void signed_out_watch_loop(std::shared_ptr<shell::Window> window, std::string start_url,
                           std::chrono::nanoseconds period) {
  for (;;) {
    std::this_thread::sleep_for(period);
    if (!check_signed_out_elsewhere(window, start_url, kReloadWait)) return;
  }
}

void start_signout_watch(const std::shared_ptr<shell::Window>& main_window,
                         const std::string& start_url) {
  // The listener lives inside the window: a weak handle keeps it from holding the
  // window alive.
  std::weak_ptr<shell::Window> weak = main_window;
  (void)main_window->on_window_event([weak, start_url](const shell::WindowEvent& event) {
    if (auto window = weak.lock()) on_window_focus_signout_check(event, window, start_url);
  });
  try {
    std::thread(signed_out_watch_loop, main_window, start_url, kSignoutWatchPeriod).detach();
  } catch (const std::system_error& e) {
    shell::fatal(e.what());
  }
}

}  // namespace vorel::app
