#include "column_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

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

// How often the caller's go_on is asked while its own thread computes.
constexpr std::chrono::milliseconds kAskEvery{10};

}  // namespace

// A unit is a group of neighbouring columns over one block of rows; units
// are taken group by group, left to right, so the columns come out in
// order.
struct ColumnPool::State final : Job {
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
    const GoOn go_on{[](void* s) { return !static_cast<const State*>(s)->cancel.load(); }, this};
    while (!cancel && one_unit(go_on)) {
    }
  }

  // Takes and computes the next unit; false when none is left or go_on
  // stopped it. On the caller's own thread (no thread of the pool works on
  // these columns then), a unit stopped is taken again first, afresh.
  bool one_unit(GoOn go_on, bool callers_thread = false) {
    std::size_t u = kNone;
    if (callers_thread) std::swap(u, stopped);
    if (u == kNone && (u = next.fetch_add(1)) >= groups * blocks) return false;
    const std::size_t g = u / blocks, b = u % blocks;
    const std::size_t first = starts[g], count = starts[g + 1] - first;
    float* const out = v.get() + first * ys.size();
    if (!evaluator.run_columns(int(first), int(count), int(b), 1, out, go_on)) {
      if (callers_thread) stopped = u;
      return false;
    }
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
  static constexpr std::size_t kNone = ~std::size_t(0);
  std::size_t stopped = kNone;  // the unit go_on stopped on the caller's thread
  std::mutex mutex;
  std::condition_variable done;
  unsigned threads = 0;  // of the pool, working on these columns
};

ColumnPool::ColumnPool(std::vector<float> xs, std::vector<float> ys, float x0, float y0, float l,
                       bool potentials_wanted, unsigned threads, Kernel kernel)
    : state_(std::make_unique<State>(std::move(xs), std::move(ys), x0, y0, l, potentials_wanted,
                                     kernel)) {
  State& s = *state_;
  if (threads == 0) threads = usable_cores();
  threads = unsigned(std::min<std::size_t>(threads, s.groups * s.blocks));
  if (threads > 0) s.threads = ThreadPool::get().add(s, threads);
}

ColumnPool::~ColumnPool() {
  state_->cancel = true;
  if (state_->threads > 0) ThreadPool::get().remove(*state_);
}

const std::int16_t* ColumnPool::column(std::size_t i, std::chrono::milliseconds wait, GoOn go_on) {
  State& s = *state_;
  if (s.threads == 0) {
    // No thread to be had: the units up to this column, here and now,
    // asking go_on meanwhile.
    PacedGoOn paced(go_on, kAskEvery);
    for (;;) {
      {
        std::lock_guard lock(s.mutex);
        if (s.ready[i]) break;
      }
      if (!s.one_unit(paced.go_on(), true)) return nullptr;
    }
  }
  std::unique_lock lock(s.mutex);
  if (!s.done.wait_for(lock, wait, [&] { return s.ready[i] != 0; })) return nullptr;
  return s.cor.get() + i * s.ys.size();
}

const float* ColumnPool::potentials(std::size_t i) const {
  return state_->potentials_wanted ? state_->v.get() + i * state_->ys.size() : nullptr;
}

unsigned ColumnPool::threads() const { return state_->threads; }
