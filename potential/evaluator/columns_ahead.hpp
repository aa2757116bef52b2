// What the column pool keeps of its picture on every platform, and what
// each platform computes the columns ahead of the scan with: the program's
// pool of threads (columns_ahead.cpp), the page's Web Workers
// (web/columns_ahead_web.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "column_evaluator.hpp"
#include "scan.hpp"

// The picture's potentials and palette indices, column by column.
struct Columns {
  Columns(const Scan& scan, bool potentials_wanted, Kernel kernel);

  float* potentials_of(std::size_t i) { return v.get() + i * rows; }
  // The palette indices of columns first to first + count - 1, from their
  // potentials.
  void colour(std::size_t first, std::size_t count);

  const Scan& scan;
  const bool potentials_wanted;
  ColumnEvaluator evaluator;
  const std::size_t rows;
  // Not cleared: every value is written before its column is handed out,
  // and the pages are first touched by the threads that write them.
  const std::shared_ptr<float[]> v;
  const std::unique_ptr<std::int16_t[]> cor;
};

// The columns computed ahead of the scan, on a platform's own means.
class ColumnsAhead {
 public:
  // Begins computing every column; null when there is nothing to compute
  // them with (no thread would start, no worker) or the picture is too
  // short to pay for a thread, and the scan's own thread computes each one.
  // threads: as ColumnPool's, the most that the work may take.
  static std::unique_ptr<ColumnsAhead> start(Columns& columns, unsigned threads);
  // Abandons the columns not yet done, promptly.
  virtual ~ColumnsAhead() = default;

  // Whether column i is done, its palette indices with it: 1 when it is, or
  // comes within the wait; 0 when it does not; -1 when it never will (the
  // scan's own thread must compute it).
  virtual int wait(std::size_t i, std::chrono::milliseconds wait) = 0;
  // Threads of the program's pool computing them.
  virtual unsigned threads() const = 0;
};
