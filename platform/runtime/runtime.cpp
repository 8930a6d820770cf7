#include "platform/runtime/runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace vorel::runtime {
namespace {

// How long an idle pool thread waits for more work before it ends.
constexpr auto kPoolKeepAlive = std::chrono::seconds(10);

void run_guarded(const std::function<void()>& fn) {
  try {
    if (fn) fn();
  } catch (...) {
    // A failing task must not take its worker down.
  }
}

}  // namespace

struct Runtime::Impl {
  struct BlockingJob {
    std::function<void()> work, then;
  };

  std::mutex mu;

  // Workers.
  std::condition_variable work_cv;
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> workers;
  unsigned workers_alive = 0;
  bool workers_stop = false;

  // Blocking pool.
  std::condition_variable pool_cv, pool_done_cv;
  std::deque<BlockingJob> jobs;
  std::list<std::thread> pool;        // running pool threads
  std::vector<std::thread> finished;  // ended pool threads, still to join
  unsigned pool_cap = 1;
  unsigned pool_idle = 0;
  bool pool_stop = false;

  bool shut_down = false;

  // Queues a task for the workers. Returns false once no worker is left to
  // run it.
  bool enqueue(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      if (workers_alive == 0) return false;
      tasks.push_back(std::move(fn));
    }
    work_cv.notify_one();
    return true;
  }

  // A continuation must run even when the workers are gone.
  void enqueue_continuation(std::function<void()> fn) {
    if (!enqueue(fn)) run_guarded(fn);
  }

  void worker_main() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu);
        work_cv.wait(lock, [&] { return !tasks.empty() || workers_stop; });
        if (tasks.empty()) {
          --workers_alive;
          return;
        }
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      run_guarded(task);
    }
  }

  void pool_main(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mu);
    for (;;) {
      ++pool_idle;
      const bool woke =
          pool_cv.wait_for(lock, kPoolKeepAlive, [&] { return !jobs.empty() || pool_stop; });
      --pool_idle;
      if (woke && !jobs.empty()) {
        BlockingJob job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        run_guarded(job.work);
        job.work = nullptr;
        enqueue_continuation(std::move(job.then));
        lock.lock();
        continue;
      }
      // Idle too long, or stopping: hand our own handle over to be joined.
      finished.push_back(std::move(*self));
      pool.erase(self);
      if (pool.empty()) pool_done_cv.notify_all();
      return;
    }
  }

  std::vector<std::thread> take_finished() {
    std::lock_guard lock(mu);
    return std::exchange(finished, {});
  }
};

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while static objects are torn down.
  static Runtime* rt = [] {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return new Runtime(std::min(cores, 4u), 64);
  }();
  return *rt;
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads) : impl_(std::make_unique<Impl>()) {
  impl_->pool_cap = std::max(1u, blocking_threads);
  workers = std::max(1u, workers);
  std::lock_guard lock(impl_->mu);
  for (unsigned i = 0; i < workers; ++i) {
    try {
      impl_->workers.emplace_back([impl = impl_.get()] { impl->worker_main(); });
      ++impl_->workers_alive;
    } catch (...) {
      break;  // run with the workers we have
    }
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(std::function<void()> task) {
  impl_->enqueue(std::move(task));
}

void Runtime::submit_blocking(std::function<void()> work, std::function<void()> then) {
  Impl& s = *impl_;
  {
    std::unique_lock lock(s.mu);
    if (s.pool_stop) {
      lock.unlock();
      s.enqueue_continuation(std::move(then));
      return;
    }
    s.jobs.push_back({std::move(work), std::move(then)});
    if (s.jobs.size() > s.pool_idle && s.pool.size() < s.pool_cap) {
      try {
        auto it = s.pool.emplace(s.pool.end());
        try {
          *it = std::thread([&s, it] { s.pool_main(it); });
        } catch (...) {
          s.pool.erase(it);
          throw;
        }
      } catch (...) {
        // No thread to be had: with none at all the job would never run.
        if (s.pool.empty()) {
          Impl::BlockingJob job = std::move(s.jobs.back());
          s.jobs.pop_back();
          lock.unlock();
          s.enqueue_continuation(std::move(job.then));
          return;
        }
      }
    }
  }
  s.pool_cv.notify_one();
  for (std::thread& t : s.take_finished()) t.join();
}

void Runtime::shutdown() {
  Impl& s = *impl_;
  std::deque<Impl::BlockingJob> dropped;
  {
    std::lock_guard lock(s.mu);
    if (s.shut_down) return;
    s.shut_down = true;
    s.pool_stop = true;
    dropped.swap(s.jobs);
  }
  s.pool_cv.notify_all();
  for (Impl::BlockingJob& job : dropped) s.enqueue_continuation(std::move(job.then));
  dropped.clear();
  {
    std::unique_lock lock(s.mu);
    s.pool_done_cv.wait(lock, [&] { return s.pool.empty(); });
  }
  for (std::thread& t : s.take_finished()) t.join();
  {
    std::lock_guard lock(s.mu);
    s.workers_stop = true;
  }
  s.work_cv.notify_all();
  for (std::thread& t : s.workers) t.join();
  s.workers.clear();
}

}  // namespace vorel::runtime
