#include "field.hpp"

#include <cmath>
#include <limits>

using namespace model;

float potencial(float xp, float yp, float x0, float y0, float l) {
  float v = 0.0f;
  const double dy = double(yp) - double(y0);
  for (const Element e : BarElements(x0, l)) {
    const double dx = double(xp) - double(e.x);
    const float r = float(std::sqrt(dx * dx + dy * dy));
    if (r != 0.0f) {
      v = float(e.q / double(r) + double(v));
    } else {
      v = Vmax;  // the element sits on the field point
    }
  }
  return potential_of_sum(v);
}

std::optional<float> where_the_sum_stops(float x0, float l) {
  const BarElements walk(x0, l);
  auto it = walk.begin();
  while (it != walk.end()) ++it;
  if (it.stalled()) return it.x();
  return std::nullopt;
}

std::int16_t cor_do_potencial(float v) {
  if (!(v > Vmin)) return 0;
  if (!(v < Vmax)) return 255;
  return std::int16_t(255.0 / (double(Vmax) - double(Vmin)) * double(v));
}

float smallest_sum_at_top() {
  // potential_of_sum never decreases as the sum grows: from a float near
  // the quotient, down while still at the top, then up to the first there.
  float s = float(double(Vmax) / (double(k) * double(ce) * double(dl)));
  while (!(potential_of_sum(s) < Vmax)) s = std::nextafter(s, 0.0f);
  while (potential_of_sum(s) < Vmax) s = std::nextafter(s, Vmax);
  return s;
}

namespace {

// Off the bar's line, at a and b = l - a along the bar from its uncharged
// and charged ends and d^2 off it: the distances R0 and Rl from those ends,
// and asinh(b / |d|) + asinh(a / |d|) as one logarithm,
// log((b + Rl) (a + R0) / d^2), each u + R written as d^2 / (R - u) where
// u < 0, so that nothing cancels there. The exact potential and the exact
// field both take them from here.
struct OffTheLine {
  double r0, rl, asinh_sum;
};
OffTheLine off_the_line(double a, double b, double d2) {
  const double r0 = std::sqrt(a * a + d2), rl = std::sqrt(b * b + d2);
  const double p = b >= 0 ? b + rl : d2 / (rl - b), q = a >= 0 ? a + r0 : d2 / (r0 - a);
  return {r0, rl, std::log(p * q / d2)};
}

}  // namespace

bool on_the_bar(double xp, double yp, double x0, double y0, double l) {
  return l > 0 && yp == y0 && xp - x0 >= 0 && xp - x0 <= l;
}

double exact_potential(double xp, double yp, double x0, double y0, double l) {
  if (!(l > 0)) return 0;  // no bar (also a length that is not a number)
  const double K = double(ce) * double(k);
  const double a = xp - x0;             // along the bar from its uncharged end
  const double d = std::fabs(yp - y0);  // off the bar's line
  if (d == 0) {
    if (a < 0) return K * (l + a * std::log((l - a) / -a));
    if (a > l) return K * (-l + a * std::log(a / (a - l)));
    // The uncharged end: the charge grows from nothing there, and the
    // integral of K s / s over the bar is K l.
    if (a == 0) return K * l;
    return std::numeric_limits<double>::infinity();  // on the bar
  }
  const OffTheLine t = off_the_line(a, l - a, d * d);
  return K * (t.rl - t.r0 + a * t.asinh_sum);
}

std::optional<Field> exact_field(double xp, double yp, double x0, double y0, double l) {
  if (!(l > 0)) return Field{};  // no bar (also a length that is not a number)
  const double K = double(ce) * double(k);
  const double a = xp - x0, b = l - a;  // along the bar from either end
  const double d = yp - y0;             // off its line, upward
  if (d == 0) {
    if (a > l) return Field{K * (l / -b - std::log(a / -b)), 0};
    if (a < 0) return Field{K * (l / b - std::log(b / -a)), 0};
    return std::nullopt;  // on the bar
  }
  const double d2 = d * d;
  const OffTheLine t = off_the_line(a, b, d2);
  const double ex = K * (l / t.rl - t.asinh_sum);
  // Ey = K (R0 Rl - c) / (d Rl) with c = d^2 - a b; as (R0 Rl)^2 - c^2 =
  // d^2 l^2, where c > 0 the difference is d^2 l^2 / (R0 Rl + c) instead,
  // so that nothing cancels either way.
  const double c = d2 - a * b, r0rl = t.r0 * t.rl;
  const double ey = c > 0 ? K * d * l * l / (t.rl * (r0rl + c)) : K * (r0rl - c) / (d * t.rl);
  return Field{ex, ey};
}
