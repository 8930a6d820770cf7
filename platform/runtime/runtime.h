// The async runtime: a few worker threads for tasks that never block, and a
// separate pool for blocking work (files, credential store, network).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace vorel::runtime {

class Runtime {
 public:
  // Created on first use with one worker per core (at most 4) and a blocking
  // pool of up to 64 threads; lives until the process exits.
  static Runtime& global();

  // `workers` threads start at once; the blocking pool starts empty, grows up
  // to `blocking_threads` threads as work arrives, and lets idle ones go.
  explicit Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();  // shuts down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread. An exception it throws is swallowed.
  // After shutdown the task is discarded.
  void spawn(std::function<void()> task);

  // Runs `work` on the blocking pool, then `then` with its result on a worker
  // thread. When the work ends without a result (it throws, or it is dropped
  // by shutdown before it started) `then` receives the error "worker".
  template <class T>
  void spawn_blocking(std::function<T()> work,
                      std::function<void(std::expected<T, std::string>)> then);

  // Drops blocking work that has not started (its continuations get
  // "worker"), waits for running blocking work, runs every task still queued
  // on the workers (including continuations), and joins all threads. Later
  // spawns are discarded; later blocking work completes with "worker" on the
  // calling thread. Must not be called from a runtime thread.
  void shutdown();

 private:
  // `work` runs on the pool; `then` is queued on a worker afterwards, or when
  // the work is dropped.
  void submit_blocking(std::function<void()> work, std::function<void()> then);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <class T>
void Runtime::spawn_blocking(std::function<T()> work,
                             std::function<void(std::expected<T, std::string>)> then) {
  struct State {
    std::function<T()> work;
    std::function<void(std::expected<T, std::string>)> then;
    std::optional<std::expected<T, std::string>> result;  // empty: no result
  };
  auto st = std::make_shared<State>(State{std::move(work), std::move(then), std::nullopt});
  submit_blocking(
      [st] {
        try {
          if constexpr (std::is_void_v<T>) {
            st->work();
            st->result.emplace();
          } else {
            st->result.emplace(st->work());
          }
        } catch (...) {
          st->result.reset();
        }
        st->work = nullptr;  // its captures are released on the pool
      },
      [st] {
        auto then = std::move(st->then);
        if (st->result) {
          then(std::move(*st->result));
        } else {
          then(std::unexpected(std::string("worker")));
        }
      });
}

}  // namespace vorel::runtime
