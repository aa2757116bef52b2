#include "column_evaluator.hpp"

#include <algorithm>
#include <cmath>

#include "field.hpp"
#include "root_table.hpp"

namespace {

constexpr int kChunk = 256;  // elements summed between two questions to go_on

// Kept by a thread from one run to the next.
thread_local Scratch t_sums, t_roots, t_recips, t_lanes;

// The potentials of the rows whose lanes lie from lane `low` on, from the
// sums of the columns (sums[(b * columns + c) * kBlock + i] for lane
// low + b * kBlock + i, m lanes).
void store_potentials(const double* sums, int columns, int low, int m,
                      const std::vector<int>& lane_of, float* v) {
  const std::size_t n = lane_of.size();
  for (std::size_t j = 0; j < n; ++j) {
    const int lane = lane_of[j] - low;
    if (lane < 0 || lane >= m) continue;
    const int b = lane / kBlock, i = lane % kBlock;
    for (int c = 0; c < columns; ++c)
      v[std::size_t(c) * n + j] = potential_of_sum(float(sums[(b * columns + c) * kBlock + i]));
  }
}

// The blocks of a run whose sums are at the top of the colour scale, where
// a scan of colours alone stops summing them.
class Topped {
 public:
  Topped(bool colours_only, int blocks)
      : on_(colours_only), top_(on_ ? sum_at_top() : 0), done_(std::size_t(blocks)) {}
  bool operator[](int b) const { return done_[std::size_t(b)] != 0; }
  bool all() const { return on_ && count_ == int(done_.size()); }
  // Block b's n sums after a chunk.
  void check(int b, const double* sums, std::size_t n) {
    if (!on_) return;
    for (std::size_t i = 0; i < n; ++i)
      if (!(sums[i] >= top_)) return;
    done_[std::size_t(b)] = 1;
    ++count_;
  }

 private:
  static double sum_at_top() {
    static const double top = smallest_sum_at_top();
    return top;
  }
  bool on_;
  double top_;
  std::vector<char> done_;
  int count_ = 0;
};

// A run's own roots: the elements stepped through from x0, a chunk at a
// time, and the square roots (and reciprocals) that the columns meet,
// computed for each block. Column c meets at element e the distance that
// column c + 1 meets at e + 2, so distance j = e + 2 (columns - 1 - c)
// serves them all.
class OwnRoots {
 public:
  OwnRoots(const float* xp, int columns, const BarElements& elements, const double* lanes, int m,
           Kernel kernel)
      : xp_(xp),
        columns_(columns),
        plain_(kernels_of({kernel.width, false})),
        fast_(kernels_of(kernel)),
        lanes_(t_lanes.get(std::size_t(m))),
        roots_(t_roots.get(std::size_t(kChunk + 2 * (columns - 1)) * kBlock)),
        recips_(t_recips.get(std::size_t(kChunk + 2 * (columns - 1)) * kBlock)),
        x_(kChunk),
        q_(kChunk),
        dx_(std::size_t(kChunk + 2 * (columns - 1))),
        element_(elements.begin()) {
    std::copy(lanes, lanes + m, lanes_);
    grid_columns_ = columns > 0 && on_half_grid(double(xp[0]));
    for (int c = 0; c + 1 < columns && grid_columns_; ++c)
      grid_columns_ = double(xp[c + 1]) == double(xp[c]) + 1.0;
  }

  // The next chunk of elements; false when none is left.
  bool next() {
    if (element_ == std::default_sentinel) return false;
    const std::size_t n0 = element_.n();
    n_ = element_.take(kChunk, x_.data(), q_.data());
    bool regular = true;  // positions exactly dl apart from x0 on
    for (int e = 0; e < n_; ++e)
      regular &= q_[std::size_t(e)] == double(n0 + std::size_t(e)) * double(model::dl);
    // Without the division only where the proof holds: every charge
    // factor a multiple of dl.
    kernels_ = regular && fast_ ? &fast_ : &plain_;

    // On the half-pixel grid, with the columns one apart and the chunk's
    // elements half a pixel apart, every difference is exact and column c
    // meets at element e the distance xp[C - 1] - x[0] - (e + 2 (C - 1 -
    // c)) dl: one progression serves every column.
    if (grid_columns_ && on_half_grid(x_[0])) {
      bool steps = true;
      for (int e = 0; e + 1 < n_; ++e)
        steps &= x_[std::size_t(e + 1)] == x_[std::size_t(e)] + double(model::dl);
      if (steps) {
        shared_ = true;
        const double first = double(xp_[columns_ - 1]) - x_[0];
        for (int j = 0; j < n_ + 2 * (columns_ - 1); ++j)
          dx_[std::size_t(j)] = first - j * double(model::dl);
        return true;
      }
    }
    // Otherwise whether the columns meet the distances as said, pair by
    // pair: column c + 1 meets at element e + 2 what column c meets at e.
    // Where they do not, each column sums on its own.
    shared_ = true;
    for (int c = 0; c + 1 < columns_ && shared_; ++c) {
      const double a = double(xp_[c]), b = double(xp_[c + 1]);
      bool same = true;
      for (int e = 0; e + 2 < n_; ++e)
        same &= (a - x_[std::size_t(e)]) == (b - x_[std::size_t(e + 2)]);
      shared_ = same;
    }
    if (shared_)
      for (int c = columns_ - 1; c >= 0; --c)
        for (int e = 0; e < n_; ++e)
          dx_[std::size_t(e + 2 * (columns_ - 1 - c))] = double(xp_[c]) - x_[std::size_t(e)];
    return true;
  }

  // The chunk's terms added to block b's sums of every column; returns the
  // passes summed again.
  int sum(int b, double* sums) {
    if (shared_) return sum_rows(b, n_ + 2 * (columns_ - 1), columns_, sums);
    int redone = 0;
    for (int c = 0; c < columns_; ++c) {
      for (int e = 0; e < n_; ++e) dx_[std::size_t(e)] = double(xp_[c]) - x_[std::size_t(e)];
      redone += sum_rows(b, n_, 1, sums + c * kBlock);
    }
    return redone;
  }

 private:
  int sum_rows(int b, int rows, int columns, double* sums) {
    plain_.roots(dx_.data(), rows, lanes_ + b * kBlock, roots_);
    Chunk chunk;
    chunk.q = q_.data();
    chunk.count = n_;
    chunk.columns = columns;
    chunk.roots = roots_;
    chunk.recips = recips_;
    chunk.range = kernels_->range(roots_, recips_, rows);
    chunk.sums = sums;
    return kernels_->sums(chunk);
  }

  // A multiple of half a pixel, small enough that sums and differences of
  // such values are exact in double.
  static bool on_half_grid(double a) {
    return std::fabs(a) <= 0x1p40 && 2 * a == std::floor(2 * a);
  }

  const float* const xp_;
  const int columns_;
  bool grid_columns_ = false;  // the columns on the grid, one apart
  const Kernels plain_, fast_;
  const Kernels* kernels_ = nullptr;  // this chunk's
  double* const lanes_;               // aligned for the vector loads
  double* const roots_;
  double* const recips_;
  std::vector<double> x_, q_, dx_;  // the chunk's positions and charge factors; the distances
  BarElements::iterator element_;   // the next
  int n_ = 0;                       // in this chunk
  bool shared_ = false;
};

// The roots of the picture's table, for some of its columns.
class TableRoots {
 public:
  TableRoots(RootTable& table, int first_column, int columns, int first_block)
      : table_(table),
        columns_(columns),
        first_block_(first_block),
        // The first row that the last of these columns meets.
        base_(table.first_row(first_column + columns - 1)) {}

  bool next() {
    e_ = n_ == 0 ? 0 : e_ + kChunk;
    if (e_ >= table_.elements()) return false;
    n_ = std::min(kChunk, table_.elements() - e_);
    return true;
  }

  int sum(int b, double* sums) {
    const int rows = n_ + 2 * (columns_ - 1);
    Chunk chunk;
    chunk.q = table_.q() + e_;
    chunk.count = n_;
    chunk.columns = columns_;
    chunk.sums = sums;
    table_.fill(first_block_ + b, base_ + e_, rows, t_roots.get(std::size_t(rows) * kBlock),
                t_recips.get(std::size_t(rows) * kBlock), chunk);
    return table_.kernels().sums(chunk);
  }

 private:
  RootTable& table_;
  const int columns_, first_block_, base_;
  int e_ = 0, n_ = 0;
};

// The one chunk loop: block by block, chunk by chunk, from the roots given,
// into the sums of `columns` columns over the blocks first to first + count
// - 1, asking go_on after each chunk; then their potentials into v.
template <class Roots>
bool sum_chunks(Roots& roots, int columns, int first, int count, bool colours_only,
                const std::vector<int>& lane_of, float* v, GoOn go_on) {
  const int m = count * kBlock;
  double* const sums = t_sums.get(std::size_t(columns) * std::size_t(m));
  std::fill(sums, sums + std::size_t(columns) * std::size_t(m), 0.0);
  int redone = 0;
  bool stopped = false;
  Topped topped(colours_only, count);
  while (!topped.all() && roots.next()) {
    for (int b = 0; b < count; ++b) {
      if (topped[b]) continue;
      double* const out = sums + b * columns * kBlock;
      redone += roots.sum(b, out);
      topped.check(b, out, std::size_t(columns) * kBlock);
    }
    if (!go_on()) {
      stopped = true;
      break;
    }
  }
  count_redone(redone);
  if (stopped) return false;
  store_potentials(sums, columns, first * kBlock, m, lane_of, v);
  return true;
}

}  // namespace

ColumnEvaluator::ColumnEvaluator(const Scan& scan, Kernel kernel)
    : scan_(scan), kernel_(kernels_of(kernel) ? kernel : best_kernel()), lanes_(scan.ys, scan.y0) {}

bool ColumnEvaluator::run(int first_column, int columns, int first, int count, float* v,
                          GoOn go_on) const {
  first = std::max(first, 0);
  count = std::min(count, blocks() - first);
  if (columns <= 0 || count <= 0) return true;
  if (table_) {
    TableRoots roots(*table_, first_column, columns, first);
    return sum_chunks(roots, columns, first, count, colours_only_, lanes_.of_row, v, go_on);
  }
  OwnRoots roots(scan_.xs.data() + first_column, columns, BarElements(scan_.x0, scan_.l),
                 lanes_.d2.data() + first * kBlock, count * kBlock, kernel_);
  return sum_chunks(roots, columns, first, count, colours_only_, lanes_.of_row, v, go_on);
}

void ColumnEvaluator::share_roots() {
  table_ = RootTable::make(scan_, lanes_.d2.data(), blocks(), kernel_);
}

bool column_potentials(const Scan& scan, float* v, GoOn go_on) {
  const ColumnEvaluator evaluator(scan);
  return evaluator.run(0, int(scan.columns()), 0, evaluator.blocks(), v, go_on);
}
