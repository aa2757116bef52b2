// The picture's data, as the report reads it: the scan that drew it, the
// potentials of the columns drawn so far, the exact potential of every pixel
// (computed once, for every part of the report that compares with it) and
// the CSV of the drawn pixels. Nothing here changes a pixel.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "evaluator/double_sums.hpp"
#include "numerics.hpp"
#include "scan.hpp"

namespace report {

class Picture {
 public:
  // The picture of this scan, drawn column by column.
  explicit Picture(const Scan& scan);
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  const Scan& scan() const { return scan_; }
  // The screen the scan draws on: (maximo_x + 1) x (maximo_y + 1).
  int width() const { return scan_.maximo_x + 1; }
  int height() const { return scan_.maximo_y + 1; }

  // Where the scan keeps its potentials, column i's row j at i * rows + j
  // (null when it keeps none, for a run that wants no more than the palette
  // indices): read, never copied, and only the columns drawn. Given once,
  // before the first column is drawn.
  void potentials_from(std::shared_ptr<const float[]> v);
  // Column i is drawn: from the scan's thread; its potentials are read from
  // any thread once columns_drawn() counts it.
  void drawn(std::size_t i);
  std::size_t columns_drawn() const { return columns_.load(std::memory_order_acquire); }

  // The scan's column of screen column x, its row of screen row y; -1 where
  // the scan draws none.
  int column_at(int x) const;
  int row_at(int y) const;

  // The drawn potentials: column i's row j at i * rows + j, for the
  // columns drawn so far; null when none are kept, or none drawn yet.
  const float* potentials() const { return drawn_part().v; }

  // The drawn columns, for the numerics.
  numerics::Drawn drawn_part() const;

  // The exact potential of every pixel of the scan, at i * rows + j
  // (infinite on the bar), computed by the first that asks, on `threads`
  // threads (0: one per usable core), and shared by all after it.
  const std::vector<double>& exact(unsigned threads = 0) const { return exact_.values(threads); }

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
  std::shared_ptr<const float[]> v_;         // the scan's, column by column
  std::vector<int> column_of_x_, row_of_y_;  // screen x / y -> index, or -1
  std::atomic<std::size_t> columns_{0};      // columns drawn so far
  const ExactPotentials exact_{scan_};       // every column's, computed once
};

}  // namespace report
