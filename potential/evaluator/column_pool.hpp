// The picture's columns computed ahead of the scan and handed over strictly
// in order, so that the scan plots column after column as fast as the cores
// allow and still stops after any column. On the desktop the program's pool
// of threads computes them (columns_ahead.cpp), in the page its Web Workers
// (web/columns_ahead_web.cpp); with neither, the scan's own thread computes
// a group of neighbouring columns when it first asks for one of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "column_evaluator.hpp"
#include "scan.hpp"

class ColumnPool {
 public:
  // The scan's field points, which must outlive the pool (it keeps a
  // reference). Without potentials wanted, only the palette indices are
  // exact, and the sums of rows already at the top of the colour scale stop
  // there. threads 0 means one per core this process may run on; the page
  // has as many workers as the browser gives it, and only its one kernel.
  explicit ColumnPool(const Scan& scan, bool potentials_wanted = true, unsigned threads = 0,
                      Kernel kernel = best_kernel());
  // Abandons the columns not yet handed over, promptly.
  ~ColumnPool();

  ColumnPool(const ColumnPool&) = delete;
  ColumnPool& operator=(const ColumnPool&) = delete;

  // Palette indices of column i, row by row as in the scan's ys, once
  // computed; null when that takes longer than the wait (the page runs
  // meanwhile). When the caller's own thread computes the column, go_on is
  // asked every few milliseconds meanwhile, and null comes as soon as it
  // answers no; asked again, the column is computed afresh.
  const std::int16_t* column(std::size_t i, std::chrono::milliseconds wait, GoOn go_on = {});

  // Every column's potentials, column by column (column i at i * rows),
  // each valid once column(i) has returned it; shared, so that they may be
  // read after the pool is gone: nothing writes them then. Null without
  // potentials wanted.
  std::shared_ptr<const float[]> potentials() const;

  // How many threads of the pool may work on these columns.
  unsigned threads() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};
