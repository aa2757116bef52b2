// Equipotential lines by marching squares: the line of one level through a
// grid of values, as straight segments between the cells' edges.
#pragma once

#include <vector>

namespace contours {

// A piece of line from (x0, y0) to (x1, y1), in grid coordinates: the value
// f[j * width + i] sits at (i, j).
struct Segment {
  double x0, y0, x1, y1;
};

// Where f crosses `level`, cell by cell (a cell is four neighbouring
// values); a cell with a value that is not a number gives none. Each edge
// is crossed where the values on it, linearly interpolated, reach the
// level; a saddle (two opposite corners above, two below) is split by the
// value at its centre.
std::vector<Segment> march(const std::vector<double>& f, int width, int height, double level);

// The segments with the parts of them that lie between the heights y = from
// and y = to cut away.
std::vector<Segment> without_band(const std::vector<Segment>& s, double from, double to);

// The levels step, 2 step, ... strictly between low and high.
std::vector<double> levels(double step, double low, double high);

}  // namespace contours
