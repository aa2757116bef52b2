#include "columns_ahead.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "column.hpp"
#include "field.hpp"

namespace {

constexpr std::size_t kGroup = 8;

// The cores this process may run on (taskset, a container's share), else
// all the machine has.
unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return unsigned(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

struct ColumnsAhead::State {
  State(std::vector<float> xs, std::vector<float> ys, float x0, float y0, float l)
      : xs(std::move(xs)),
        ys(std::move(ys)),
        x0(x0),
        y0(y0),
        l(l),
        v(this->xs.size() * this->ys.size()),
        cor(v.size()),
        ready(this->xs.size(), 0) {}

  void work() {
    // Each thread takes the leftmost group of columns no one has taken yet.
    const GoOn go_on{[](void* s) { return !static_cast<State*>(s)->stop.load(); }, this};
    for (std::size_t g; !stop && (g = next.fetch_add(1)) * kGroup < xs.size();) {
      const std::size_t first = g * kGroup, count = std::min(kGroup, xs.size() - first);
      float* const out = v.data() + first * ys.size();
      if (!potenciais_das_colunas(xs.data() + first, int(count), ys.data(), int(ys.size()), x0, y0,
                                  l, out, go_on))
        return;
      std::int16_t* c = cor.data() + first * ys.size();
      for (std::size_t j = 0; j < count * ys.size(); ++j) c[j] = cor_do_potencial(out[j]);
      std::lock_guard lock(mutex);
      std::fill(ready.begin() + std::ptrdiff_t(first),
                ready.begin() + std::ptrdiff_t(first + count), 1);
      done.notify_all();
    }
  }

  const std::vector<float> xs, ys;
  const float x0, y0, l;
  std::vector<float> v;           // xs.size() columns of ys.size() rows
  std::vector<std::int16_t> cor;  // the same, as palette indices
  std::vector<char> ready;        // guarded by mutex
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::thread> threads;
};

ColumnsAhead::ColumnsAhead(std::vector<float> xs, std::vector<float> ys, float x0, float y0,
                           float l, unsigned threads)
    : state_(std::make_unique<State>(std::move(xs), std::move(ys), x0, y0, l)) {
  if (threads == 0) threads = usable_cores();
  threads = unsigned(std::min<std::size_t>(threads, (state_->xs.size() + kGroup - 1) / kGroup));
  for (unsigned t = 0; t < threads; ++t) state_->threads.emplace_back(&State::work, state_.get());
}

ColumnsAhead::~ColumnsAhead() {
  state_->stop = true;
  for (std::thread& t : state_->threads) t.join();
}

const std::int16_t* ColumnsAhead::column(std::size_t i, std::chrono::milliseconds wait) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (!s.done.wait_for(lock, wait, [&] { return s.ready[i] != 0; })) return nullptr;
  return s.cor.data() + i * s.ys.size();
}

const float* ColumnsAhead::potentials(std::size_t i) const {
  return state_->v.data() + i * state_->ys.size();
}
