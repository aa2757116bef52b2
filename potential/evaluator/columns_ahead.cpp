// The columns ahead of the scan on the program's pool of threads. The work
// is split in units of neighbouring columns (which share their square
// roots) times a block of rows, taken in order by the threads; the last
// unit of a group colours its columns and hands them over.
#include "columns_ahead.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "field.hpp"
#include "thread_pool.hpp"

namespace {

// Neighbouring columns summed together, a group's blocks of rows taken one
// after another by the threads. The first groups are small, so that the
// first columns come soon, and so are the last, so that no thread still
// works on a large unit when the others have none left: a group is a
// quarter of the columns left, from 8 to 32, a multiple of 8 (the columns
// that the widest kernel sums side by side; the narrower ones sum 4, 2 or
// 1). A picture of 318 columns gives 18 groups.
std::vector<std::size_t> group_starts(std::size_t columns) {
  std::vector<std::size_t> starts{0};
  for (std::size_t size : {8, 16})
    if (starts.back() < columns) starts.push_back(std::min(columns, starts.back() + size));
  while (starts.back() < columns) {
    const std::size_t left = columns - starts.back();
    starts.push_back(starts.back() + std::min(left, std::clamp<std::size_t>(left / 32 * 8, 8, 32)));
  }
  return starts;
}

// A unit is a group of neighbouring columns over one block of rows; units
// are taken group by group, left to right, so the columns come out in
// order.
class ThreadsAhead final : public ColumnsAhead, Job {
 public:
  explicit ThreadsAhead(Columns& columns)
      : columns_(columns),
        blocks_(std::size_t(std::max(columns.evaluator.blocks(), 1))),
        starts_(group_starts(columns.scan.columns())),
        groups_(starts_.size() - 1),
        left_(std::make_unique<std::atomic<std::size_t>[]>(groups_)),
        ready_(columns.scan.columns(), 0) {
    for (std::size_t g = 0; g < groups_; ++g) left_[g] = blocks_;
    columns.evaluator.share_roots();
  }

  // Offered to up to `threads` threads of the pool, as many as the work
  // pays for (a short bar's picture takes less than starting every thread
  // would); false when none would start, or when the picture takes less
  // than a quarter of a millisecond, which the scan's own thread computes
  // sooner than a thread starts.
  bool begin(unsigned threads) {
    const double ns = work_ns();
    if (ns < 250e3) return false;
    threads = threads_for(ns, threads);
    threads = unsigned(std::min<std::size_t>(threads, groups_ * blocks_));
    return threads > 0 && (threads_ = ThreadPool::get().add(*this, threads)) > 0;
  }

  ~ThreadsAhead() override {
    cancel_ = true;
    if (threads_ > 0) ThreadPool::get().remove(*this);
  }

  int wait(std::size_t i, std::chrono::milliseconds wait) override {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, wait, [&] { return ready_[i] != 0; }) ? 1 : 0;
  }

  unsigned threads() const override { return threads_; }

  bool taken() const override { return next_.load() >= groups_ * blocks_; }

  void work() override {
    const GoOn go_on{[](void* a) { return !static_cast<const ThreadsAhead*>(a)->cancel_.load(); },
                     this};
    while (!cancel_ && one_unit(go_on)) {
    }
  }

 private:
  // About how long the picture takes on one core: every lane of every
  // column meets about l / dl elements (no more than the walk can take, a
  // little beyond 2^24), each in about a tenth of a nanosecond.
  double work_ns() const {
    const Scan& s = columns_.scan;
    const double elements = std::clamp(double(s.l) / double(model::dl), 0.0, 0x1p25);
    return elements * double(s.columns()) * double(blocks_ * kBlock) * 0.1;
  }

  // Takes and computes the next unit; false when none is left or go_on
  // stopped it.
  bool one_unit(GoOn go_on) {
    const std::size_t u = next_.fetch_add(1);
    if (u >= groups_ * blocks_) return false;
    const std::size_t g = u / blocks_, b = u % blocks_;
    const std::size_t first = starts_[g], count = starts_[g + 1] - first;
    if (!columns_.evaluator.run(int(first), int(count), int(b), 1, columns_.potentials_of(first),
                                go_on))
      return false;
    // No lock held while summing or colouring: a thread that holds one and
    // loses its processor would hold up every other.
    if (left_[g].fetch_sub(1, std::memory_order_acq_rel) > 1) return true;
    // The group's last unit: its columns are whole.
    columns_.colour(first, count);
    std::lock_guard lock(mutex_);
    std::fill(ready_.begin() + std::ptrdiff_t(first),
              ready_.begin() + std::ptrdiff_t(first + count), 1);
    done_.notify_all();
    return true;
  }

  Columns& columns_;
  const std::size_t blocks_;
  const std::vector<std::size_t> starts_;  // each group's first column, and the end
  const std::size_t groups_;
  const std::unique_ptr<std::atomic<std::size_t>[]> left_;  // units not yet done, per group
  std::vector<char> ready_;                                 // guarded by mutex_
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  unsigned threads_ = 0;  // of the pool, working on these columns
};

}  // namespace

std::unique_ptr<ColumnsAhead> ColumnsAhead::start(Columns& columns, unsigned threads) {
  auto ahead = std::make_unique<ThreadsAhead>(columns);
  if (!ahead->begin(threads)) return nullptr;
  return ahead;
}
