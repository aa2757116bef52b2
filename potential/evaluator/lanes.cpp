/*
 * Squares each row's offset from the axis, sorts and deduplicates the squares into lanes, then
 * finds each row's lane by binary search.
 */
#include "lanes.hpp"

#include <algorithm>
#include <cstddef>

Lanes::Lanes(const std::vector<float>& ys, float y0, bool with_axis) {
  std::vector<double> dy2(ys.size());
  for (std::size_t j = 0; j < ys.size(); ++j) {
    const double d = double(ys[j]) - double(y0);
    dy2[j] = d * d;
  }
  std::vector<double> distinct;
  for (double d : dy2)
    if (with_axis || d != 0) distinct.push_back(d);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Rounds up to whole blocks: 9 distances give 16 lanes.
  const std::size_t m = (distinct.size() + kBlock - 1) / kBlock * kBlock;
  d2.resize(m);
  // With no distances m is 0, so size() - 1, which would wrap, is not evaluated.
  for (std::size_t i = 0; i < m; ++i) d2[i] = distinct[std::min(i, distinct.size() - 1)];
  of_row.resize(ys.size());
  for (std::size_t j = 0; j < ys.size(); ++j)
    of_row[j] =
        !with_axis && dy2[j] == 0
            ? -1
            : int(std::lower_bound(distinct.begin(), distinct.end(), dy2[j]) - distinct.begin());
}
