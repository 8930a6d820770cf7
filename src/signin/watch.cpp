#include "src/signin/watch.h"

#include <system_error>
#include <thread>

#include "desktop-shell/shared-signin/device.h"
#include "platform/shell/fatal.h"
#include "platform/url/url.h"
#include "src/signin/log.h"

namespace vorel::app {

std::atomic<std::int64_t> SIGNED_OUT_SEEN{0};

shell::Status clear_then_navigate(const std::shared_ptr<shell::Window>& window, std::string url) {
  // The clear's completion and the fallback below must not both navigate.
  auto once = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<shell::Window> weak = window;
  auto go = [weak, url = std::move(url), once]() -> shell::Status {
    if (once->exchange(true)) return {};
    auto w = weak.lock();
    if (!w) return shell::fail("the window is gone");
    return w->navigate(url);
  };
  if (window->clear_browsing_data([go](const shell::Status&) { (void)go(); })) return {};
  return go();
}

bool check_signed_out_elsewhere(const std::shared_ptr<shell::Window>& window,
                                const std::string& start_url) {
  const std::int64_t marker = signin::read_signed_out_at(signin::signin_dir());
  const std::int64_t seen = SIGNED_OUT_SEEN.load();
  if (marker > seen) {
    // Before anything else: a check that starts from here on sees no change.
    SIGNED_OUT_SEEN.exchange(marker);
    signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    if (auto parsed = url::parse(start_url))
      return clear_then_navigate(window, parsed->href()).has_value();
    // Nothing to load, but the cookies still go; whether the view answers decides.
    (void)window->clear_browsing_data([](const shell::Status&) {});
  }
  return window->current_url().has_value();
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
    if (!check_signed_out_elsewhere(window, start_url)) return;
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
