/*
 * Tests a runtime that has worker threads for short tasks and a separate pool for blocking work,
 * whose results are handed to a continuation. Promises carry results from those threads to the
 * test, which waits on the futures through get(). Rendezvous proves that tasks run at the same
 * time, and Gate holds a task in place so that shutdown can be observed while work is running.
 * Locals captured by reference must outlive the tasks, so each test waits for its results or shuts
 * the runtime down before it reads them.
 */
#include "platform/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vorel::runtime {
namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 20s;  // only a guard against hanging

// Counts arrivals; wait() is true once `n` have arrived within the bound.
class Rendezvous {
 public:
  explicit Rendezvous(int n) : n_(n) {}
  bool arrive_and_wait() {
    // An arrival holds its thread until the others come, so n arrivals can succeed only if n
    // threads are inside together.
    std::unique_lock lock(mu_);
    ++count_;
    cv_.notify_all();
    // Gives the condition's value after a timeout, hence false if too few came. The count never
    // falls, so a thread that wakes late still passes.
    return cv_.wait_for(lock, kBound, [&] { return count_ >= n_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_, count_ = 0;
};

// A gate that blocking work waits on until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    // The result is ignored: after the bound the work simply goes on.
    cv_.wait_for(lock, kBound, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

template <class T>
T get(std::future<T>& f) {
  EXPECT_EQ(f.wait_for(kBound), std::future_status::ready);
  return f.get();
}

TEST(Runtime, WorkersAndBlockingPoolRunConcurrently) {
  Runtime rt(4, 8);
  // All four workers meet, then eight blocking tasks meet: more than the
  // workers, so the pool must have grown past them.
  Rendezvous workers(4), pool(8);
  std::atomic<int> met{0};
  std::promise<void> done;
  std::atomic<int> left{12};
  // Called from several threads. met is raised before left is lowered, so all successes are
  // counted when done is set, and only one call can bring left to 0, as a second set_value would
  // throw.
  auto finish = [&](bool ok) {
    if (ok) ++met;
    if (--left == 0) done.set_value();
  };
  for (int i = 0; i < 4; ++i) rt.spawn([&] { finish(workers.arrive_and_wait()); });
  for (int i = 0; i < 8; ++i) {
    rt.spawn_blocking<bool>([&] { return pool.arrive_and_wait(); },
                            [&](std::expected<bool, std::string> r) { finish(r && *r); });
  }
  auto f = done.get_future();
  get(f);
  EXPECT_EQ(met, 12);
}

TEST(Runtime, ContinuationRunsOnAWorker) {
  // With a single worker, the id taken here is the one each later continuation must show.
  Runtime rt(1, 2);
  std::promise<std::thread::id> worker;
  rt.spawn([&] { worker.set_value(std::this_thread::get_id()); });
  auto worker_id = worker.get_future();
  const std::thread::id worker_thread = get(worker_id);

  struct Seen {
    std::thread::id work, then;
    std::expected<std::unique_ptr<int>, std::string> value;
  };
  std::promise<Seen> seen;
  // Written by the work and read by the continuation on another thread; both lambdas share its
  // ownership.
  auto work_thread = std::make_shared<std::thread::id>();
  // A move-only result passes through.
  rt.spawn_blocking<std::unique_ptr<int>>(
      [work_thread] {
        *work_thread = std::this_thread::get_id();
        return std::make_unique<int>(42);
      },
      [&, work_thread](std::expected<std::unique_ptr<int>, std::string> r) {
        seen.set_value(Seen{*work_thread, std::this_thread::get_id(), std::move(r)});
      });
  auto f = seen.get_future();
  Seen s = get(f);
  EXPECT_EQ(s.then, worker_thread);
  EXPECT_NE(s.work, worker_thread);
  ASSERT_TRUE(s.value.has_value());
  EXPECT_EQ(**s.value, 42);

  std::promise<std::expected<void, std::string>> unit;
  rt.spawn_blocking<void>([] {}, [&](std::expected<void, std::string> r) { unit.set_value(r); });
  auto u = unit.get_future();
  EXPECT_TRUE(get(u).has_value());
}

// The error is the fixed text "worker"; the exception's own message does not reach the
// continuation.
TEST(Runtime, ThrowingWorkGivesWorker) {
  Runtime rt(1, 1);
  std::promise<std::expected<int, std::string>> p;
  rt.spawn_blocking<int>([]() -> int { throw std::runtime_error("boom"); },
                         [&](std::expected<int, std::string> r) { p.set_value(r); });
  auto f = p.get_future();
  EXPECT_EQ(get(f), std::unexpected(std::string("worker")));

  // A throwing task leaves its worker running.
  rt.spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> after;
  // The only worker has to run this task too, so it completes only if the exception did not end
  // that thread.
  rt.spawn([&] { after.set_value(); });
  auto a = after.get_future();
  get(a);
}

TEST(Runtime, ShutdownDropsQueuedBlockingWorkAndFinishesRunningWork) {
  Runtime rt(1, 1);
  Gate gate;
  std::promise<void> running;
  std::promise<std::expected<int, std::string>> first, second;
  std::atomic<bool> second_ran{false};
  rt.spawn_blocking<int>(
      [&] {
        running.set_value();
        gate.wait();
        return 1;
      },
      [&](std::expected<int, std::string> r) { first.set_value(r); });
  // Waiting here makes sure the first task holds the pool thread before the second is queued;
  // otherwise the second could run.
  auto r = running.get_future();
  get(r);
  // The only pool thread is busy, so this one waits in the queue.
  rt.spawn_blocking<int>(
      [&] {
        second_ran = true;
        return 2;
      },
      [&](std::expected<int, std::string> r) { second.set_value(r); });

  // shutdown() waits for running work, and that work waits for the gate, so it needs a thread of
  // its own while this one opens the gate.
  std::thread stopper([&] { rt.shutdown(); });
  auto s = second.get_future();
  // The answer arrives while the gate is still closed, so queued work is refused without waiting
  // for running work to end.
  EXPECT_EQ(get(s), std::unexpected(std::string("worker")));
  gate.open();
  stopper.join();
  auto f = first.get_future();
  // Work that had started keeps its real result, delivered although shutdown had begun.
  EXPECT_EQ(get(f), 1);
  EXPECT_FALSE(second_ran);
}

TEST(Runtime, ShutdownRunsQueuedTasksAndJoins) {
  Runtime rt(2, 2);
  std::atomic<int> ran{0};
  std::atomic<bool> nested_ran{false};
  for (int i = 0; i < 200; ++i) rt.spawn([&] { ++ran; });
  // Work spawned by a task while the runtime drains still runs.
  rt.spawn([&] {
    // The pause lets shutdown() begin before the nested task is spawned.
    std::this_thread::sleep_for(10ms);
    rt.spawn([&] { nested_ran = true; });
  });
  rt.shutdown();
  EXPECT_EQ(ran, 200);
  EXPECT_TRUE(nested_ran);

  // Afterwards blocking work completes at once with "worker" on this thread,
  // and plain tasks are discarded.
  std::optional<std::expected<int, std::string>> late;
  std::thread::id late_thread;
  // The continuation runs inside this call, so late can be read right after it without any
  // waiting.
  rt.spawn_blocking<int>([] { return 3; },
                         [&](std::expected<int, std::string> r) {
                           late = r;
                           late_thread = std::this_thread::get_id();
                         });
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(*late, std::unexpected(std::string("worker")));
  EXPECT_EQ(late_thread, std::this_thread::get_id());
  rt.spawn([&] { ++ran; });
  EXPECT_EQ(ran, 200);
  rt.shutdown();  // a second call is harmless
}

TEST(Runtime, GlobalIsOneRunningInstance) {
  Runtime& a = Runtime::global();
  EXPECT_EQ(&a, &Runtime::global());
  std::promise<int> p;
  // An error becomes 0, so it fails the comparison with 5.
  a.spawn_blocking<int>([] { return 5; },
                        [&](std::expected<int, std::string> r) { p.set_value(r.value_or(0)); });
  auto f = p.get_future();
  EXPECT_EQ(get(f), 5);
}

}  // namespace
}  // namespace vorel::runtime
