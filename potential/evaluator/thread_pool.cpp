#include "thread_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cfenv>
#include <exception>
#include <thread>

unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return unsigned(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

ThreadPool& ThreadPool::get() {
  static ThreadPool* const pool = new ThreadPool;
  return *pool;
}

unsigned ThreadPool::add(Job& job, unsigned most) {
  {
    std::lock_guard lock(mutex_);
    wanted_ = std::max(wanted_, most);
  }
  grow(1);
  std::lock_guard lock(mutex_);
  job.most = threads_ == 0 ? 0 : most;
  if (job.most > 0) {
    jobs_.push_back(&job);
    wake_.notify_all();
  }
  return job.most;
}

void ThreadPool::remove(Job& job) {
  std::unique_lock lock(mutex_);
  jobs_.remove(&job);
  left_.wait(lock, [&] { return job.working == 0; });
}

// Starts up to n more threads while there are fewer than wanted; without
// the mutex, which the threads at work take to find their next job. A
// thread that will not start means the threads there are will do (or the
// caller's own).
void ThreadPool::grow(unsigned n) {
  for (; n > 0; --n) {
    {
      std::lock_guard lock(mutex_);
      if (threads_ >= wanted_) return;
      ++threads_;  // counted as it starts, so that no other starts it too
    }
    // Started with the asynchronous signals blocked, which it keeps: the
    // program's handlers run on its main thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    bool started = true;
    try {
      std::thread([this] { serve(); }).detach();
    } catch (const std::exception&) {
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!started) {
      std::lock_guard lock(mutex_);
      wanted_ = --threads_;
      return;
    }
  }
}

void ThreadPool::serve() {
  std::fesetenv(FE_DFL_ENV);
  grow(2);
  std::unique_lock lock(mutex_);
  for (;;) {
    Job* job = nullptr;
    wake_.wait(lock, [&] {
      for (Job* j : jobs_)
        if (j->working < j->most && !j->taken()) return (job = j) != nullptr;
      return false;
    });
    ++job->working;
    lock.unlock();
    job->work();
    lock.lock();
    if (--job->working == 0) left_.notify_all();
  }
}
