#include "columns_ahead.hpp"

#include <sched.h>

#include <algorithm>

#include "column.hpp"
#include "field.hpp"

namespace {

// The cores this process may run on (taskset, a container's share), else
// all the machine has.
unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return unsigned(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

ColumnsAhead::ColumnsAhead(std::vector<float> xs, std::vector<float> ys, float x0, float y0,
                           float l, unsigned threads)
    : xs_(std::move(xs)),
      ys_(std::move(ys)),
      x0_(x0),
      y0_(y0),
      l_(l),
      cor_(xs_.size() * ys_.size()),
      ready_(xs_.size(), 0) {
  if (threads == 0) threads = usable_cores();
  threads = unsigned(std::min<std::size_t>(threads, (xs_.size() + kGroup - 1) / kGroup));
  for (unsigned t = 0; t < threads; ++t) threads_.emplace_back(&ColumnsAhead::work, this);
}

ColumnsAhead::~ColumnsAhead() {
  stop_ = true;
  for (std::thread& t : threads_) t.join();
}

void ColumnsAhead::work() {
  // Each thread takes the leftmost group of columns no one has taken yet.
  std::vector<float> v(kGroup * ys_.size());
  for (std::size_t g; !stop_ && (g = next_.fetch_add(1)) * kGroup < xs_.size();) {
    const std::size_t first = g * kGroup, count = std::min(kGroup, xs_.size() - first);
    if (!potenciais_das_colunas(xs_.data() + first, int(count), ys_.data(), int(ys_.size()), x0_,
                                y0_, l_, v.data(), &stop_))
      return;
    std::int16_t* cor = cor_.data() + first * ys_.size();
    for (std::size_t j = 0; j < count * ys_.size(); ++j) cor[j] = cor_do_potencial(v[j]);
    std::lock_guard lock(mutex_);
    std::fill(ready_.begin() + std::ptrdiff_t(first),
              ready_.begin() + std::ptrdiff_t(first + count), 1);
    done_.notify_all();
  }
}

const std::int16_t* ColumnsAhead::column(std::size_t i, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!done_.wait_for(lock, wait, [&] { return ready_[i] != 0; })) return nullptr;
  return cor_.data() + i * ys_.size();
}
