#pragma once
// The sign-out watch: when any shell of the device signs out, the sign-out marker rises
// above what this process knows, and the main window drops its browsing data and loads
// the start address again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell/shell.h"

namespace vorel::app {

// The latest sign-out marker value this process has seen or caused.
extern std::atomic<std::int64_t> SIGNED_OUT_SEEN;

inline constexpr std::chrono::nanoseconds kSignoutWatchPeriod =
    std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

// How long the watcher thread waits for its reload to be requested (the clear before it
// completes on the event loop).
inline constexpr std::chrono::milliseconds kReloadWait{10000};

// Clears every kind of browsing data of the window's web view and, once the clear has
// completed, navigates to `url`, so the new page never carries the old cookies. When
// the clear is refused, navigates at once; when the event loop was only too busy to take
// the clear up in time, the clear still runs and navigates later. `navigated` receives
// the outcome of the navigation request, on the thread that makes it.
void clear_then_navigate(const std::shared_ptr<shell::Window>& window, std::string url,
                         std::function<void(shell::Status)> navigated = {});

// One check: reacts when the marker is above SIGNED_OUT_SEEN, waiting up to
// `reload_wait` for the outcome of its reload. False only when the window's web view is
// gone or the event loop has stopped (an address query or a reload refused for that), so
// the watcher can end; a request that merely waited too long keeps the watch.
bool check_signed_out_elsewhere(const std::shared_ptr<shell::Window>& window,
                                const std::string& start_url,
                                std::chrono::milliseconds reload_wait = {});

// The focus listener's body: checks when the window has just gained the focus.
void on_window_focus_signout_check(const shell::WindowEvent& event,
                                   const std::shared_ptr<shell::Window>& window,
                                   const std::string& start_url);

// The watcher thread's body: a check every `period` until one returns false.
void signed_out_watch_loop(std::shared_ptr<shell::Window> window, std::string start_url,
                           std::chrono::nanoseconds period = kSignoutWatchPeriod);

// Registers the focus listener on the main window (a failure is ignored) and starts
// the detached watcher thread (a failure to start it is fatal).
void start_signout_watch(const std::shared_ptr<shell::Window>& main_window,
                         const std::string& start_url);

}  // namespace vorel::app
