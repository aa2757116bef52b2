// The page's pool: it has no threads (a page opened from file:// has no
// shared memory), so every job offered is left to the thread that offers
// it, and every share of work is done by that thread alone.
#include "evaluator/thread_pool.hpp"

unsigned usable_cores() { return 1; }

ThreadPool& ThreadPool::get() {
  static ThreadPool* const pool = new ThreadPool;
  return *pool;
}

unsigned ThreadPool::add(Job& job, unsigned) { return job.most = 0; }

void ThreadPool::remove(Job&) {}
