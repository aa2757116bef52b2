// The picture's data, as the report reads it: the scan that drew it, the
// potentials of the columns drawn so far, the exact potential of every pixel
// (computed once, for every part of the report that compares with it) and
// the CSV of the drawn pixels. Nothing here changes a pixel.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "numerics.hpp"
#include "scan.hpp"

namespace report {

class Picture {
 public:
  // The picture of this scan, drawn column by column. keep: whether the
  // drawn potentials are kept (for the comparison, the CSV, the figure and
  // the equipotentials), or only counted.
  Picture(const Scan& scan, bool keep);
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  const Scan& scan() const { return scan_; }
  // The screen the scan draws on: (maximo_x + 1) x (maximo_y + 1).
  int width() const { return scan_.maximo_x + 1; }
  int height() const { return scan_.maximo_y + 1; }

  // Column i is drawn, with these potentials row by row (null when they
  // were not kept). From the scan's thread; what it stores is read from
  // any thread once columns_drawn() counts it.
  void drawn(std::size_t i, const float* v);
  std::size_t columns_drawn() const { return columns_.load(std::memory_order_acquire); }

  // The scan's column of screen column x, its row of screen row y; -1 where
  // the scan draws none.
  int column_at(int x) const;
  int row_at(int y) const;

  // The drawn potentials: column i's row j at i * rows + j, for the
  // columns drawn so far; null when none are kept.
  const float* potentials() const;

  // The drawn columns, for the numerics.
  numerics::Drawn drawn_part() const;

  // The exact potential of every pixel of the scan, at i * rows + j
  // (infinite on the bar), computed by the first that asks, on `threads`
  // threads (0: one per usable core), and shared by all after it.
  const std::vector<double>& exact(unsigned threads = 0) const;

  // f(i, j, at) for each drawn pixel that lies on the screen, at its place
  // in a width x height screen, row by row from the top.
  template <class F>
  void each_drawn_pixel(F f) const {
    const std::size_t columns = columns_drawn(), w = std::size_t(width());
    for (std::size_t i = 0; i < columns; ++i) {
      for (std::size_t j = 0; j < scan_.rows(); ++j) {
        const int x = scan_.screen_x(i), y = scan_.screen_y(j);
        if (x >= 0 && y >= 0 && x < width() && y < height())
          f(i, j, std::size_t(y) * w + std::size_t(x));
      }
    }
  }

  // The kept pixels as CSV (x,y,v,v_exact,cor,ex_exact,ey_exact), a header
  // line first.
  std::string csv() const;

 private:
  const Scan scan_;
  const bool keep_;
  std::vector<float> v_;                     // column by column, when kept
  std::vector<int> column_of_x_, row_of_y_;  // screen x / y -> index, or -1
  std::atomic<std::size_t> columns_{0};      // columns drawn so far
  mutable std::once_flag exact_once_;
  mutable std::vector<double> exact_;
};

}  // namespace report
