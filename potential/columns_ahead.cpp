#include "columns_ahead.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "field.hpp"

namespace {

// Neighbouring columns summed together, a group's blocks of rows taken one
// after another by the threads. The first groups are small, so that the
// first columns come soon, and so are the last, so that no thread still
// works on a large unit when the others have none left: a group is a
// quarter of the columns left, from 8 to 32, a multiple of 4 (the columns
// summed side by side). A picture of 318 columns gives 17 groups.
std::vector<std::size_t> group_starts(std::size_t columns) {
  std::vector<std::size_t> starts{0};
  for (std::size_t size : {8, 16})
    if (starts.back() < columns) starts.push_back(std::min(columns, starts.back() + size));
  while (starts.back() < columns) {
    const std::size_t left = columns - starts.back();
    starts.push_back(starts.back() + std::min(left, std::clamp<std::size_t>(left / 16 * 4, 8, 32)));
  }
  return starts;
}

// The cores this process may run on (taskset, a container's share), else
// all the machine has.
unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return unsigned(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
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

// The threads of the program, started when first wanted and kept until the
// program ends, so that a picture does not pay for starting them. The pool
// is never destroyed: its threads wait for work until the process ends with
// them, and the end of the program does not wait to join each one and give
// back its stack (a millisecond or so for 15, once the picture is saved). Every
// job is taken back before its memory goes, so a thread left at the end
// holds nothing of the program's.
class Pool {
 public:
  static Pool& get() {
    static Pool* const pool = new Pool;
    return *pool;
  }

  // Offers the job to up to `most` threads; returns that number, or 0 when
  // no thread would start. When there are fewer, one more is started here
  // and the rest by the new threads themselves, two each, so that the work
  // begins at once and the caller does not wait for them all to start.
  unsigned add(Job& job, unsigned most) {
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

  // Takes the job back; returns once no thread works on it any more.
  void remove(Job& job) {
    std::unique_lock lock(mutex_);
    jobs_.remove(&job);
    left_.wait(lock, [&] { return job.working == 0; });
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

 private:
  Pool() = default;
  ~Pool() = delete;

  // Starts up to n more threads while there are fewer than wanted; without
  // the mutex, which the threads at work take to find their next job. A
  // thread that will not start means the threads there are will do (or the
  // caller's own).
  void grow(unsigned n) {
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

  [[noreturn]] void serve() {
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

  std::mutex mutex_;
  std::condition_variable wake_, left_;
  std::list<Job*> jobs_;
  unsigned wanted_ = 0;   // threads the jobs so far would use
  unsigned threads_ = 0;  // started
};

}  // namespace

// A unit is kGroup neighbouring columns over one block of rows; units are
// taken group by group, left to right, so the columns come out in order.
struct ColumnsAhead::State final : Job {
  State(std::vector<float> xs, std::vector<float> ys, float x0, float y0, float l,
        bool potentials_wanted, Kernel kernel)
      : xs(std::move(xs)),
        ys(std::move(ys)),
        x0(x0),
        l(l),
        potentials_wanted(potentials_wanted),
        evaluator(this->ys.data(), int(this->ys.size()), y0, kernel),
        blocks(std::size_t(std::max(evaluator.blocks(), 1))),
        starts(group_starts(this->xs.size())),
        groups(starts.size() - 1),
        // Not cleared: every value is written before its column is handed
        // out, and the pages are first touched by the threads that write them.
        v(std::make_unique_for_overwrite<float[]>(this->xs.size() * this->ys.size())),
        cor(std::make_unique_for_overwrite<std::int16_t[]>(this->xs.size() * this->ys.size())),
        left(std::make_unique<std::atomic<std::size_t>[]>(groups)),
        ready(this->xs.size(), 0) {
    for (std::size_t g = 0; g < groups; ++g) left[g] = blocks;
    if (!potentials_wanted) evaluator.colours_only();
    evaluator.share_roots(this->xs.data(), int(this->xs.size()), x0, l);
  }

  bool taken() const override { return next.load() >= groups * blocks; }

  void work() override {
    while (!cancel && one_unit()) {
    }
  }

  // Takes and computes the next unit; false when none is left or the work
  // was abandoned.
  bool one_unit() {
    const std::size_t u = next.fetch_add(1);
    if (u >= groups * blocks) return false;
    const std::size_t g = u / blocks, b = u % blocks;
    const std::size_t first = starts[g], count = starts[g + 1] - first;
    float* const out = v.get() + first * ys.size();
    const GoOn go_on{[](void* s) { return !static_cast<const State*>(s)->cancel.load(); }, this};
    if (!evaluator.run_columns(int(first), int(count), int(b), 1, out, go_on)) return false;
    // No lock held while summing or colouring: a thread that holds one and
    // loses its processor would hold up every other.
    if (left[g].fetch_sub(1, std::memory_order_acq_rel) > 1) return true;
    // The group's last unit: its columns are whole.
    std::int16_t* c = cor.get() + first * ys.size();
    for (std::size_t j = 0; j < count * ys.size(); ++j) c[j] = cor_do_potencial(out[j]);
    std::lock_guard lock(mutex);
    std::fill(ready.begin() + std::ptrdiff_t(first), ready.begin() + std::ptrdiff_t(first + count),
              1);
    done.notify_all();
    return true;
  }

  const std::vector<float> xs, ys;
  const float x0, l;
  const bool potentials_wanted;
  ColumnEvaluator evaluator;
  const std::size_t blocks;
  const std::vector<std::size_t> starts;  // each group's first column, and the end
  const std::size_t groups;
  std::unique_ptr<float[]> v;                        // xs.size() columns of ys.size() rows
  std::unique_ptr<std::int16_t[]> cor;               // the same, as palette indices
  std::unique_ptr<std::atomic<std::size_t>[]> left;  // units not yet done, per group
  std::vector<char> ready;                           // guarded by mutex
  std::atomic<std::size_t> next{0};
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::condition_variable done;
  unsigned threads = 0;  // of the pool, working on these columns
};

ColumnsAhead::ColumnsAhead(std::vector<float> xs, std::vector<float> ys, float x0, float y0,
                           float l, bool potentials_wanted, unsigned threads, Kernel kernel)
    : state_(std::make_unique<State>(std::move(xs), std::move(ys), x0, y0, l, potentials_wanted,
                                     kernel)) {
  State& s = *state_;
  if (threads == 0) threads = usable_cores();
  threads = unsigned(std::min<std::size_t>(threads, s.groups * s.blocks));
  if (threads > 0) s.threads = Pool::get().add(s, threads);
}

ColumnsAhead::~ColumnsAhead() {
  state_->cancel = true;
  if (state_->threads > 0) Pool::get().remove(*state_);
}

const std::int16_t* ColumnsAhead::column(std::size_t i, std::chrono::milliseconds wait) {
  State& s = *state_;
  if (s.threads == 0) {
    // No thread to be had: the units up to this column, here and now.
    for (;;) {
      {
        std::lock_guard lock(s.mutex);
        if (s.ready[i]) break;
      }
      if (!s.one_unit()) break;
    }
  }
  std::unique_lock lock(s.mutex);
  if (!s.done.wait_for(lock, wait, [&] { return s.ready[i] != 0; })) return nullptr;
  return s.cor.get() + i * s.ys.size();
}

const float* ColumnsAhead::potentials(std::size_t i) const {
  return state_->potentials_wanted ? state_->v.get() + i * state_->ys.size() : nullptr;
}

unsigned ColumnsAhead::threads() const { return state_->threads; }
