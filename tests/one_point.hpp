// The sums in double at one field point, straightforwardly: the references
// that the evaluator's sums over a picture are held to.
#pragma once

#include <cmath>
#include <cstddef>

#include "field.hpp"

namespace one_point {

// The program's sum at (xp, yp) done in double: the same elements (its float
// positions, advanced as it advances them, in its order), every distance and
// term unrounded, times k ce dl in double.
inline double sum_in_double(float xp, float yp, float x0, float y0, float l) {
  double s = 0;
  const double dy = double(yp) - double(y0);
  for (const Element e : BarElements(x0, l)) {
    const double dx = double(xp) - double(e.x);
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r != 0)
      s += e.q / r;
    else
      s = double(model::Vmax);  // the element on the field point, as the program has it
  }
  return double(model::k) * double(model::ce) * double(model::dl) * s;
}

// The bar cut into N = ceil(l / dl) elements, element i's charge factor
// (i + shift) dl taken at x0 + (i + shift) dl, the sum times ce k dl.
inline double rule_sum(double dl, double shift, double xp, double yp, double x0, double y0,
                       double l) {
  const double dy = yp - y0;
  double sum = 0;
  const std::size_t n = l > 0 ? std::size_t(std::ceil(l / dl)) : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double q = (double(i) + shift) * dl;
    const double dx = xp - (x0 + q);
    sum += q / std::sqrt(dx * dx + dy * dy);
  }
  return double(model::ce) * double(model::k) * dl * sum;
}

}  // namespace one_point
