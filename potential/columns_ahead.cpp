#include "columns_ahead.hpp"

#include <algorithm>

#include "column.hpp"
#include "field.hpp"

ColumnsAhead::ColumnsAhead(std::vector<float> xs, std::vector<float> ys, float x0, float y0,
                           float l, unsigned threads)
    : xs_(std::move(xs)),
      ys_(std::move(ys)),
      x0_(x0),
      y0_(y0),
      l_(l),
      cor_(xs_.size() * ys_.size()),
      ready_(xs_.size(), 0) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = unsigned(std::min<std::size_t>(threads, xs_.size()));
  for (unsigned t = 0; t < threads; ++t) threads_.emplace_back(&ColumnsAhead::work, this);
}

ColumnsAhead::~ColumnsAhead() {
  stop_ = true;
  for (std::thread& t : threads_) t.join();
}

void ColumnsAhead::work() {
  // Each thread takes the leftmost column no one has taken yet.
  std::vector<float> v(ys_.size());
  for (std::size_t i; !stop_ && (i = next_.fetch_add(1)) < xs_.size();) {
    if (!potenciais_da_coluna(xs_[i], ys_.data(), int(ys_.size()), x0_, y0_, l_, v.data(), &stop_))
      return;
    std::int16_t* cor = cor_.data() + i * ys_.size();
    for (std::size_t j = 0; j < v.size(); ++j) cor[j] = cor_do_potencial(v[j]);
    std::lock_guard lock(mutex_);
    ready_[i] = 1;
    done_.notify_all();
  }
}

const std::int16_t* ColumnsAhead::column(std::size_t i) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return ready_[i] != 0; });
  return cor_.data() + i * ys_.size();
}
