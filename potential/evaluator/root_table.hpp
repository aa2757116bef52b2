// The square roots (or only their reciprocals) of one picture, shared by
// every run over its columns, in every thread: a picture whose columns and
// elements lie on one grid of half pixels meets the same distances along
// the bar in every column, shifted by two elements a column.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "kernels.hpp"
#include "scan.hpp"

class RootTable {
 public:
  // The table of the scan's columns and bar over the blocks of lanes
  // (blocks * kBlock squared distances from the axis); null when the
  // columns and elements do not lie on one grid of half pixels, or the
  // roots would take too much memory (or more than there is).
  static std::unique_ptr<RootTable> make(const Scan& scan, const double* lanes, int blocks,
                                         Kernel kernel);
  ~RootTable();

  int columns() const { return columns_; }
  int elements() const { return elements_; }
  // The charge factor of each element.
  const double* q() const { return q_.data(); }
  // The row that column c meets at element 0.
  int first_row(int c) const { return 2 * (columns_ - 1 - c); }
  const Kernels& kernels() const { return kernels_; }

  // Block b's roots (or reciprocals, with range) from row `row` on, `rows`
  // of them, into the chunk, once each of those rows is computed: the rows
  // not begun are computed here. When some are still being computed by
  // another run, which may have lost its processor for a while, they are
  // not waited for: the chunk's roots are computed into r and y (rows *
  // kBlock each).
  void fill(int b, int row, int rows, double* r, double* y, Chunk& chunk);

 private:
  RootTable() = default;
  static std::unique_ptr<RootTable> build(const Scan& scan, const double* lanes, int blocks,
                                          Kernel kernel);
  struct Segment;
  class Memory;
  bool ready(int b, int row, int rows, Range& range);

  Kernels kernels_;
  int blocks_ = 0, columns_ = 0, elements_ = 0, rows_ = 0, segments_ = 0;
  std::vector<double> q_;
  Scratch dx_memory_, lanes_memory_;
  double *dx_ = nullptr, *lanes_ = nullptr;  // each row's distance along the bar; the lanes
  std::unique_ptr<Memory> memory_;           // the roots, or their reciprocals
  double *r_ = nullptr, *y_ = nullptr;
  std::unique_ptr<Segment[]> segment_;
};
