// The rows of a picture as the kernels' lanes: every distinct distance from
// the bar's axis once, since rows at equal distances above and below it
// meet every element at the same distance, to the bit.
#pragma once

#include <vector>

#include "kernels.hpp"

struct Lanes {
  // The rows ys of a picture whose bar's axis is y0. Without the axis, the
  // bar's own row (on which every element sits) gets no lane.
  Lanes(const std::vector<float>& ys, float y0, bool with_axis = true);

  // The squared distances from the axis, in increasing order, padded to
  // whole blocks of kBlock lanes with the last one.
  std::vector<double> d2;
  // Each row's lane; -1 for the axis left out.
  std::vector<int> of_row;

  int blocks() const { return int(d2.size()) / kBlock; }
};
