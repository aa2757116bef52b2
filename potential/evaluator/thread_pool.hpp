// The threads of the program, started when first wanted and kept until the
// program ends, so that a picture does not pay for starting them.
#pragma once

#include <condition_variable>
#include <list>
#include <mutex>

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
// starts in the default floating-point environment (rounding to nearest,
// no flush to zero), whatever the thread that started it had set: the
// kernels' sums depend on it.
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
