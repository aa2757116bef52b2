/*
 * Measures how well differences of neighbouring drawn potentials recover the strength of the exact
 * field, and words the result. The exact field is worked out first for each drawn pixel, then the
 * inner pixels are visited once to gather the mean and the maximum. A result with no pixels stands
 * for nothing to compare, and its text is empty.
 */
#include "drawn_field.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "field.hpp"
#include "messages.hpp"

namespace report {

DrawnField drawn_field(const Picture& p) {
  DrawnField f;
  const float* v = p.potentials();
  const Scan& scan = p.scan();
  const std::size_t columns = p.columns_drawn(), rows = scan.rows();
  // An inner pixel needs a neighbour on both sides, hence at least three columns and three rows.
  if (!v || columns < 3 || rows < 3) return f;
  // The exact field of every drawn pixel; nothing on the bar.
  std::vector<std::optional<Field>> exact(columns * rows);
  for (std::size_t i = 0; i < columns; ++i)
    for (std::size_t j = 0; j < rows; ++j)
      exact[i * rows + j] = exact_field(scan.xs[i], scan.ys[j], scan.x0, scan.y0, scan.l);
  double sum = 0;
  for (std::size_t i = 1; i + 1 < columns; ++i) {
    for (std::size_t j = 1; j + 1 < rows; ++j) {
      // Values lie column by column, so a step of rows moves along x and a step of 1 along y.
      const std::size_t at = i * rows + j, left = at - rows, right = at + rows;
      const std::size_t down = at - 1, up = at + 1;
      if (!exact[at] || !exact[left] || !exact[right] || !exact[down] || !exact[up]) continue;
      const double magnitude = std::hypot(exact[at]->ex, exact[at]->ey);
      // The error is relative to this magnitude, so a zero or NaN one is left out.
      if (!(magnitude > 0)) continue;
      const double ex =
          -(double(v[right]) - double(v[left])) / (double(scan.xs[i + 1]) - double(scan.xs[i - 1]));
      const double ey =
          -(double(v[up]) - double(v[down])) / (double(scan.ys[j + 1]) - double(scan.ys[j - 1]));
      // Only the lengths are compared, not the directions: 198 against an exact 200 is an error of
      // 1 %.
      const double error = std::fabs(std::hypot(ex, ey) - magnitude) / magnitude * 100;
      sum += error;
      if (error > f.max) f.max = error;
      ++f.pixels;
    }
  }
  if (f.pixels) f.mean = sum / double(f.pixels);
  return f;
}

std::string drawn_field_text(const DrawnField& f) {
  if (f.pixels == 0) return "";
  // TRANSLATORS: the comparison's line on the electric field computed from
  // the drawn potentials: its mean and largest relative error, in per cent.
  return cg::format(_("field from the drawn potentials (central differences) against the exact "
                      "field: mean %.4g %%, max %.4g %%\n"),
                    f.mean, f.max);
}

}  // namespace report
