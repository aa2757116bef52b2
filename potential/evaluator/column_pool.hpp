// The picture's columns computed ahead of the scan and handed over strictly
// in order, so that the scan plots column after column as fast as the cores
// allow and still stops after any column. The work is split in units of
// neighbouring columns (which share their square roots) times a block of
// rows, taken in order by the threads of the program's pool. The web page
// has a column pool of its own, on its one thread (column_pool_web.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "column_evaluator.hpp"

class ColumnPool {
 public:
  // The field points are (xs[i], ys[j]). Without potentials wanted, only
  // the palette indices are exact, and the sums of rows already at the top
  // of the colour scale stop there. threads 0 means one per core this
  // process may run on. With no thread to be had, the caller's own thread
  // computes each column when it asks for it.
  ColumnPool(std::vector<float> xs, std::vector<float> ys, float x0, float y0, float l,
             bool potentials_wanted = true, unsigned threads = 0, Kernel kernel = best_kernel());
  // Abandons the columns not yet handed over, promptly.
  ~ColumnPool();

  ColumnPool(const ColumnPool&) = delete;
  ColumnPool& operator=(const ColumnPool&) = delete;

  // Palette indices of column i, row by row as in ys, once computed; null
  // when that takes longer than the wait. When the caller's own thread
  // computes the column, go_on is asked every few milliseconds meanwhile,
  // and null comes as soon as it answers no; asked again, the column is
  // computed afresh.
  const std::int16_t* column(std::size_t i, std::chrono::milliseconds wait, GoOn go_on = {});

  // The potentials of column i, row by row, once column(i) has returned it;
  // null without potentials wanted.
  const float* potentials(std::size_t i) const;

  // How many threads of the pool may work on these columns.
  unsigned threads() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};
