#pragma once
// Work for the main thread, where every GTK and WebKit call runs. A request made on the
// main thread runs inline (waiting there would deadlock); one made elsewhere is queued on
// the main loop and, when the caller needs the answer, waited for with a bound.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace vorel::shell::gtk {

// Records the calling thread as the main thread.
void mark_main_thread();
bool on_main_thread();
// After this, queued work is dropped and waiting callers fail at once.
void mark_loop_ended();
bool loop_ended();

// Queues `fn` on the main loop; false when the loop has ended.
bool post(std::function<void()> fn);

// Runs `fn` on the main thread now when called there, else queues it.
template <class F>
void run_or_post(F&& fn) {
  if (on_main_thread())
    fn();
  else
    post(std::function<void()>(std::forward<F>(fn)));
}

inline constexpr std::chrono::seconds kMainThreadBound{10};

std::string main_thread_timeout_text();
std::string loop_ended_text();

// Runs `fn` (which returns std::expected<T, std::string>) on the main thread and returns
// its result, or a failure when the main loop does not answer in time.
template <class F>
auto call_on_main(F&& fn, std::chrono::milliseconds bound = kMainThreadBound)
    -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  if (loop_ended()) return std::unexpected(loop_ended_text());
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<R> result;
  };
  auto shared = std::make_shared<Shared>();
  bool queued = post([shared, f = std::forward<F>(fn)]() mutable {
    R r = f();
    std::lock_guard lock(shared->mutex);
    shared->result.emplace(std::move(r));
    shared->cv.notify_all();
  });
  if (!queued) return std::unexpected(loop_ended_text());
  std::unique_lock lock(shared->mutex);
  auto deadline = std::chrono::steady_clock::now() + bound;
  // Wakes now and then to notice a loop that has ended meanwhile.
  while (!shared->result) {
    if (loop_ended()) return std::unexpected(loop_ended_text());
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::unexpected(main_thread_timeout_text());
    shared->cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                  deadline - now, std::chrono::milliseconds(100)));
  }
  return std::move(*shared->result);
}

}  // namespace vorel::shell::gtk
