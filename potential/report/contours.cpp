/*
 * Turns a grid of values into loose line pieces, one level at a time, and can trim such pieces
 * around a horizontal strip. The three functions share no state and meet only through their
 * arguments and results. Pieces come out cell by cell and are not joined into longer lines.
 */
#include "contours.hpp"

#include <cmath>

namespace contours {

std::vector<Segment> march(const std::vector<double>& f, int width, int height, double level) {
  std::vector<Segment> out;
  auto at = [&](int i, int j) { return f[std::size_t(j) * std::size_t(width) + std::size_t(i)]; };
  for (int j = 0; j + 1 < height; ++j) {
    for (int i = 0; i + 1 < width; ++i) {
      // Corners counter-clockwise from the top left: a (i, j), b (i+1, j),
      // c (i+1, j+1), d (i, j+1).
      const double a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      // A NaN would compare false below, pass for a corner under the level and give NaN crossings.
      if (std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d)) continue;
      // One bit a corner; a value equal to the level counts as below it.
      const int code = (a > level) | (b > level) << 1 | (c > level) << 2 | (d > level) << 3;
      if (code == 0 || code == 15) continue;
      // With p = 2, q = 6 and level 3 the cut is at 0.25. On an edge with equal ends this divides
      // by zero, but the switch uses only edges whose ends lie on opposite sides.
      auto cut = [&](double p, double q) { return (level - p) / (q - p); };
      // The crossing on each edge: top (a-b), right (b-c), bottom (d-c), left (a-d).
      const double top[2] = {i + cut(a, b), double(j)};
      const double right[2] = {double(i + 1), j + cut(b, c)};
      const double bottom[2] = {i + cut(d, c), double(j + 1)};
      const double left[2] = {double(i), j + cut(a, d)};
      auto add = [&](const double* p, const double* q) { out.push_back({p[0], p[1], q[0], q[1]}); };
      switch (code) {
        case 1:
        case 14:
          add(left, top);
          break;
        case 2:
        case 13:
          add(top, right);
          break;
        case 3:
        case 12:
          add(left, right);
          break;
        case 4:
        case 11:
          add(right, bottom);
          break;
        case 6:
        case 9:
          add(top, bottom);
          break;
        case 7:
        case 8:
          add(left, bottom);
          break;
        case 5:
        case 10: {
          // A saddle: the centre decides which corners join.
          const bool centre_above = (a + b + c + d) / 4 > level;
          // In code 5 a and c are above: a high centre joins them, so the lines cut off d and b.
          // Code 10 is the mirror case.
          if ((code == 5) == centre_above) {
            add(left, bottom);
            add(top, right);
          } else {
            add(left, top);
            add(right, bottom);
          }
          break;
        }
      }
    }
  }
  return out;
}

std::vector<Segment> without_band(const std::vector<Segment>& s, double from, double to) {
  std::vector<Segment> out;
  for (const Segment& g : s) {
    // The piece on each side of the band, if any: where y <= from, where y >= to.
    for (const bool below : {true, false}) {
      const double edge = below ? from : to;
      const bool in0 = below ? g.y0 <= edge : g.y0 >= edge,
                 in1 = below ? g.y1 <= edge : g.y1 >= edge;
      if (in0 && in1) {
        out.push_back(g);
      } else if (in0 != in1) {
        // The ends lie on opposite sides of the edge, so y1 - y0 is not 0. With a band from 2 to
        // 4, a piece from y = 0 to 6 is cut at t = 1/3 and t = 2/3, leaving two pieces.
        const double t = (edge - g.y0) / (g.y1 - g.y0);
        const double x = g.x0 + t * (g.x1 - g.x0);
        if (in0)
          out.push_back({g.x0, g.y0, x, edge});
        else
          out.push_back({x, edge, g.x1, g.y1});
      }
    }
  }
  return out;
}

std::vector<double> levels(double step, double low, double high) {
  std::vector<double> v;
  if (!(step > 0)) return v;
  // Multiplying k afresh keeps rounding from adding up: step 10 between 20 and 45 starts at k = 3
  // and gives 30 and 40.
  for (long k = long(std::floor(low / step)) + 1; double(k) * step < high; ++k)
    if (double(k) * step > low) v.push_back(double(k) * step);
  return v;
}

}  // namespace contours
