// The threads of the program, started when first wanted and kept until the
// program ends, so that a picture does not pay for starting them. Every
// thread the program computes on starts here: the columns ahead of the
// scan, the sums in double, the numerics, the comparison prepared while the
// scan draws. The page has no threads: there every job is done by the
// thread that asks for it.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

// The cores this process may run on (taskset, a container's share), else
// all the machine has; 1 in the page.
unsigned usable_cores();

// Threads enough for work of about `ns` nanoseconds on one core, a quarter
// of a millisecond or more each, at most `most` (0: one per usable core).
inline unsigned threads_for(double ns, unsigned most) {
  const unsigned cores = most ? most : usable_cores();
  return unsigned(std::clamp(ns / 250e3, 1.0, double(cores)));
}

// Work that any number of threads can share: work() returns when no unit is
// left to take, or when the work is abandoned.
struct Job {
  virtual void work() = 0;
  virtual bool taken() const = 0;  // every unit has been taken
  unsigned most = 1;               // threads that may work on it at once
  unsigned working = 0;            // guarded by the pool's mutex
 protected:
  ~Job() = default;
};

// The pool is never destroyed: its threads wait for work until the process
// ends with them, and the end of the program does not wait to join each one
// and give back its stack. Every job is taken back before its memory goes,
// so a thread left at the end holds nothing of the program's. Each thread
// starts with the asynchronous signals blocked (their handlers run on the
// main thread) and in the default floating-point environment (rounding to
// nearest, no flush to zero), whatever the thread that started it had set:
// the kernels' sums depend on it.
class ThreadPool {
 public:
  static ThreadPool& get();

  // Offers the job to up to `most` threads; returns that number, or 0 when
  // no thread would start. When there are fewer, one more is started here
  // and the rest by the new threads themselves, two each, so that the work
  // begins at once and the caller does not wait for them all to start.
  unsigned add(Job& job, unsigned most);

  // Takes the job back; returns once no thread works on it any more.
  void remove(Job& job);

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

 private:
  ThreadPool() = default;
  ~ThreadPool() = delete;
  void grow(unsigned n);
  [[noreturn]] void serve();

  std::mutex mutex_;
  std::condition_variable wake_, left_;
  std::list<Job*> jobs_;
  unsigned wanted_ = 0;   // threads the jobs so far would use
  unsigned threads_ = 0;  // started
};

// work(u) for every unit u < units, taken in order by the calling thread
// and up to threads - 1 of the pool's (threads 0: one per usable core);
// returns once every unit is done.
template <class Work>
void share(std::size_t units, unsigned threads, Work&& work) {
  struct Units final : Job {
    Units(std::size_t units, Work& work) : units(units), each(work) {}
    void work() override {
      for (std::size_t u; (u = next.fetch_add(1, std::memory_order_relaxed)) < units;) each(u);
    }
    bool taken() const override { return next.load(std::memory_order_relaxed) >= units; }
    const std::size_t units;
    Work& each;
    std::atomic<std::size_t> next{0};
  } job(units, work);
  if (threads == 0) threads = usable_cores();
  threads = unsigned(std::min<std::size_t>(threads, units));
  const bool helped = threads > 1 && ThreadPool::get().add(job, threads - 1) > 0;
  job.work();
  if (helped) ThreadPool::get().remove(job);
}

// fn() on a thread of the pool, begun as soon as one is free, for its result
// later: get() waits for it, or computes it on the calling thread when no
// thread has begun it (the page has none). Dropped before get(), it is
// taken back, waiting for a run already begun.
template <class R>
class Task {
 public:
  Task() = default;
  template <class F>
  explicit Task(F fn) : run_(std::make_unique<Run>(std::move(fn))) {
    ThreadPool::get().add(*run_, 1);
  }
  Task(Task&&) = default;
  Task& operator=(Task&& other) {
    drop();
    run_ = std::move(other.run_);
    return *this;
  }
  ~Task() { drop(); }

  bool valid() const { return run_ != nullptr; }

  // The result (or what fn threw), once; the task is then no longer valid.
  R get() {
    run_->work();  // here, unless a thread of the pool has begun it
    ThreadPool::get().remove(*run_);
    const std::unique_ptr<Run> done = std::move(run_);
    if (done->failed) std::rethrow_exception(done->failed);
    return std::move(*done->result);
  }

 private:
  struct Run final : Job {
    template <class F>
    explicit Run(F fn) : fn(std::move(fn)) {}
    void work() override {
      if (begun.exchange(true)) return;
      try {
        result.emplace(fn());
      } catch (...) {
        failed = std::current_exception();
      }
    }
    bool taken() const override { return begun.load(); }
    std::function<R()> fn;
    std::atomic<bool> begun{false};
    std::optional<R> result;
    std::exception_ptr failed;
  };

  void drop() {
    if (run_) ThreadPool::get().remove(*run_);
    run_.reset();
  }

  std::unique_ptr<Run> run_;
};
