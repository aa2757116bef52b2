// Row j of the table holds the distance along the bar (xs[C - 1] - x0) -
// j dl, exactly the distance that column c meets at element j - 2 (C - 1 -
// c), over every block of lanes. Rows are computed in segments, block by
// block, by the first run that needs them; a run that finds a segment being
// computed by another computes the roots it needs itself instead.
#include "root_table.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "field.hpp"

namespace {

constexpr int kSegment = 256;            // rows
constexpr double kMostBytes = 64 << 20;  // of roots, or of reciprocals
thread_local Scratch t_segment;          // a segment's roots, when only reciprocals are kept

}  // namespace

struct RootTable::Segment {
  std::atomic<int> state{0};  // 0 to do, 1 being computed, 2 done
  Range range;
};

// Memory for a picture's table, kept for the next picture when done with
// (its pages are then mapped already). A fresh table is first touched by
// the threads that fill it, in ordinary pages: asked for in large pages, a
// busy system may first gather free memory for them, which stalls the
// first picture of a process for longer than the whole picture takes.
class RootTable::Memory {
 public:
  explicit Memory(std::size_t n) {
    {
      std::lock_guard lock(spare_mutex_);
      if (spare_ && spare_size_ >= n) {
        p_ = spare_;
        size_ = spare_size_;
        spare_ = nullptr;
        spare_size_ = 0;
        return;
      }
    }
    p_ = static_cast<double*>(::operator new[](n * sizeof(double), kAlignment));
    size_ = n;
  }
  ~Memory() {
    std::lock_guard lock(spare_mutex_);
    if (spare_size_ < size_) std::swap(spare_, p_), std::swap(spare_size_, size_);
    if (p_) ::operator delete[](p_, kAlignment);
  }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  double* data() const { return p_; }

 private:
  static constexpr std::align_val_t kAlignment{64};
  double* p_ = nullptr;
  std::size_t size_ = 0;
  static inline std::mutex spare_mutex_;
  static inline double* spare_ = nullptr;
  static inline std::size_t spare_size_ = 0;
};

RootTable::~RootTable() = default;

std::unique_ptr<RootTable> RootTable::build(const Scan& scan, const double* lanes, int blocks,
                                            Kernel kernel) {
  const std::vector<float>& xs = scan.xs;
  const int columns = int(xs.size());
  const float x0 = scan.x0, l = scan.l;
  if (columns <= 0 || blocks <= 0) return nullptr;
  // On the grid, every difference of a column and a position is exact, and
  // column c + 1 meets at element e + 2 what column c meets at e.
  const auto on_grid = [](double a) {
    return std::fabs(a) <= 0x1p22 && 2 * a == std::floor(2 * a);
  };
  if (!on_grid(double(x0))) return nullptr;
  for (int c = 0; c < columns; ++c)
    if (!on_grid(double(xs[std::size_t(c)])) || double(xs[std::size_t(c)]) != double(xs[0]) + c)
      return nullptr;
  std::unique_ptr<RootTable> t(new RootTable);
  t->kernels_ = kernels_of(kernel);
  t->kernels_.roots = kernels_of({kernel.width, false}).roots;
  const double row_bytes = double(blocks) * kBlock * sizeof(double);
  const double most_rows = kMostBytes / row_bytes - 2.0 * (columns - 1);
  // The elements, as the evaluator steps through them (about l / dl of
  // them, at most most_rows: room for them once, rather than grown and
  // copied).
  if (double(l) > 0 && most_rows > 0)
    t->q_.reserve(std::size_t(std::min(most_rows + 1, double(l) / double(model::dl) + 2)));
  for (const Element e : BarElements(x0, l)) {
    if (!on_grid(double(e.x)) || !e.on_step() || double(e.n) + 1 > most_rows) return nullptr;
    t->q_.push_back(e.q);
  }
  if (t->q_.size() < 2) return nullptr;
  t->blocks_ = blocks;
  t->columns_ = columns;
  t->elements_ = int(t->q_.size());
  t->rows_ = t->elements_ + 2 * (columns - 1);
  t->segments_ = (t->rows_ + kSegment - 1) / kSegment;
  t->dx_ = t->dx_memory_.get(std::size_t(t->rows_));
  for (int j = 0; j < t->rows_; ++j)
    t->dx_[j] = double(xs[std::size_t(columns - 1)]) - double(x0) - j * double(model::dl);
  t->lanes_ = t->lanes_memory_.get(std::size_t(blocks) * kBlock);
  std::copy(lanes, lanes + std::size_t(blocks) * kBlock, t->lanes_);
  t->memory_ = std::make_unique<Memory>(std::size_t(blocks) * std::size_t(t->rows_) * kBlock);
  // The reciprocals, or without them the roots (y is then not written).
  t->y_ = t->memory_->data();
  t->r_ = kernel.reciprocal ? nullptr : t->y_;
  t->segment_ = std::make_unique<Segment[]>(std::size_t(blocks) * std::size_t(t->segments_));
  return t;
}

std::unique_ptr<RootTable> RootTable::make(const Scan& scan, const double* lanes, int blocks,
                                           Kernel kernel) {
  try {
    return build(scan, lanes, blocks, kernel);
  } catch (const std::bad_alloc&) {
    return nullptr;  // each run computes its own roots
  }
}

// The range of block b's roots from row `row` on, `rows` rows (or of a few
// rows more), once each of those rows is computed: the rows not begun are
// computed here. False when some are still being computed by another run.
bool RootTable::ready(int b, int row, int rows, Range& range) {
  range = Range{};
  bool all = true;
  for (int s = row / kSegment; s <= (row + rows - 1) / kSegment; ++s) {
    Segment& g = segment_[std::size_t(b) * std::size_t(segments_) + std::size_t(s)];
    int seen = g.state.load(std::memory_order_acquire);
    if (seen == 0 && g.state.compare_exchange_strong(seen, 1, std::memory_order_acq_rel)) {
      const int j = s * kSegment, n = std::min(kSegment, rows_ - j);
      const std::size_t at = (std::size_t(b) * std::size_t(rows_) + std::size_t(j)) * kBlock;
      // With the reciprocals, only they are kept.
      double* const roots = r_ ? r_ + at : t_segment.get(std::size_t(n) * kBlock);
      kernels_.roots(dx_ + j, n, lanes_ + b * kBlock, roots);
      g.range = kernels_.range(roots, y_ + at, n);
      g.state.store(2, std::memory_order_release);
      seen = 2;
    }
    if (seen == 2 || g.state.load(std::memory_order_acquire) == 2)
      range.add(g.range);
    else
      all = false;
  }
  return all;
}

void RootTable::fill(int b, int row, int rows, double* r, double* y, Chunk& chunk) {
  const double* const dx = dx_ + row;
  const double* const lanes = lanes_ + b * kBlock;
  if (ready(b, row, rows, chunk.range)) {
    const std::size_t at = (std::size_t(b) * std::size_t(rows_) + std::size_t(row)) * kBlock;
    chunk.roots = r_ ? r_ + at : nullptr;
    chunk.recips = y_ + at;
    chunk.dx = dx;
    chunk.lanes = lanes;
  } else {
    // The chunk's roots of its own, rather than wait.
    kernels_.roots(dx, rows, lanes, r);
    chunk.range = kernels_.range(r, y, rows);
    chunk.roots = r;
    chunk.recips = y;
    chunk.dx = nullptr;
    chunk.lanes = nullptr;
  }
}
