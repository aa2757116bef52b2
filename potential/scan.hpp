// The raster scan's geometry, as one small value: the columns and rows it
// visits (field x and y, in the order drawn), the bar it draws, and the rule
// that puts field point (xs[i], ys[j]) on screen pixel (int(xs[i]),
// int(maximo_y - ys[j])). main makes it once the bar is placed; every room
// that needs the scan's pixels (the evaluator, the report) takes it by
// reference.
#pragma once

#include <cstddef>
#include <vector>

struct Scan {
  std::vector<float> xs;  // the columns' field x, left to right
  std::vector<float> ys;  // the rows' field y, bottom up
  float x0 = 0, y0 = 0, l = 0;
  int maximo_y = 0;
  int maximo_x = 0;  // the screen's largest x: the screen is maximo_x + 1 by maximo_y + 1

  std::size_t columns() const { return xs.size(); }
  std::size_t rows() const { return ys.size(); }
  int screen_x(std::size_t i) const { return int(xs[i]); }
  int screen_y(std::size_t j) const { return int(double(maximo_y) - double(ys[j])); }
};
