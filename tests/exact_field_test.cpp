// The exact field of the bar against two independent ways to it: the fields
// of the bar's elements integrated numerically (adaptive Gauss-Kronrod in
// long double), and central differences of the exact potential.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "field.hpp"

namespace {

const long double K = (long double)(model::ce) * (long double)(model::k);

// Gauss-Kronrod 7-15 on [lo, hi], halving where the two rules disagree.
long double integrate(const std::function<long double(long double)>& f, long double lo,
                      long double hi, long double tolerance, int depth = 0) {
  static const long double x[8] = {
      0.991455371120812639206854697526329L, 0.949107912342758524526189684047851L,
      0.864864423359769072789712788640926L, 0.741531185599394439863864773280788L,
      0.586087235467691130294144845693013L, 0.405845151377397166906606412076961L,
      0.207784955007898467600689403773245L, 0.0L};
  static const long double wk[8] = {
      0.022935322010529224963732008058970L, 0.063092092629978553290700663189204L,
      0.104790010322250183839876322541518L, 0.140653259715525918745189590510238L,
      0.169004726639267902826583426598550L, 0.190350578064785409913256402421014L,
      0.204432940075298892414161999234649L, 0.209482141084727828012999174891714L};
  static const long double wg[4] = {
      0.129484966168869693270611432679082L, 0.279705391489276667901467771423780L,
      0.381830050505118944950369775488975L, 0.417959183673469387755102040816327L};
  const long double c = (lo + hi) / 2, h = (hi - lo) / 2;
  long double kronrod = wk[7] * f(c), gauss = wg[3] * f(c);
  for (int i = 0; i < 7; ++i) {
    const long double pair = f(c - h * x[i]) + f(c + h * x[i]);
    kronrod += wk[i] * pair;
    if (i % 2 == 1) gauss += wg[i / 2] * pair;
  }
  kronrod *= h;
  gauss *= h;
  if (depth > 50 || std::fabs(kronrod - gauss) <= tolerance) return kronrod;
  return integrate(f, lo, c, tolerance / 2, depth + 1) +
         integrate(f, c, hi, tolerance / 2, depth + 1);
}

// The field at (a, d) of the bar from 0 to l whose charge per unit length
// is k s: the elements' fields K s (a - s, d) / R^3, integrated over s. The
// bar is cut where the field point's foot lies, where the integrand peaks.
Field integral(double a, double d, double l) {
  const long double A = a, D = d;
  auto part = [&](bool along) {
    auto f = [&](long double s) {
      const long double dx = A - s, r2 = dx * dx + D * D;
      return K * s * (along ? dx : D) / (r2 * std::sqrt(r2));
    };
    const long double scale = K * l / (D * D + 1);
    const long double tol = 1e-17L * scale;
    if (a > 0 && a < l) return integrate(f, 0, A, tol) + integrate(f, A, l, tol);
    return integrate(f, 0, l, tol);
  };
  return {double(part(true)), double(part(false))};
}

struct Point {
  double l, a, d;
};
// Near either end, near the line, over and beyond the bar, far away.
const Point kPoints[] = {
    {100, 50, 1},      {100, 50, 49},    {100, 0, 10},    {100, 100, 10},    {100, -60, 30},
    {100, 160, -30},   {300, 301, 1},    {300, 150, 0.5}, {300, 2, 3},       {1, 0.5, 1},
    {1, 150, 98},      {0.5, -3, 2},     {1000, 500, 99}, {1000, -5, 0.25},  {37.5, 37.5, 1},
    {100, 100.5, 0.5}, {100, -0.5, 0.5}, {100, 0, 1e-3},  {100, 100, -1e-3}, {100, 5000, 3000},
    {300, -4000, 20},  {2, 300, -200},
};

double magnitude(const Field& f) { return std::hypot(f.ex, f.ey); }

TEST(ExactField, AgreesWithTheIntegralOfTheElementsFields) {
  for (const Point& p : kPoints) {
    for (double x0 : {0.0, 109.0, -4.5}) {
      const auto e = exact_field(x0 + p.a, 99 + p.d, x0, 99, p.l);
      ASSERT_TRUE(e) << "l=" << p.l << " a=" << p.a << " d=" << p.d;
      const Field want = integral(p.a, p.d, p.l);
      const double scale = magnitude(want);
      EXPECT_NEAR(e->ex, want.ex, 1e-9 * scale) << "l=" << p.l << " a=" << p.a << " d=" << p.d;
      EXPECT_NEAR(e->ey, want.ey, 1e-9 * scale) << "l=" << p.l << " a=" << p.a << " d=" << p.d;
    }
  }
}

// E = -grad V: central differences of the exact potential, with a step small
// against the distance to the bar.
TEST(ExactField, IsMinusTheGradientOfTheExactPotential) {
  for (const Point& p : kPoints) {
    const double r =
        std::hypot(std::min(std::fabs(p.a), std::fabs(p.a - p.l)) * (p.a < 0 || p.a > p.l), p.d);
    const double h = 1e-4 * r;
    auto V = [&](double a, double d) { return exact_potential(a, d, 0, 0, p.l); };
    const Field want{-(V(p.a + h, p.d) - V(p.a - h, p.d)) / (2 * h),
                     -(V(p.a, p.d + h) - V(p.a, p.d - h)) / (2 * h)};
    const auto e = exact_field(p.a, p.d, 0, 0, p.l);
    ASSERT_TRUE(e);
    const double scale = magnitude(*e);
    EXPECT_NEAR(e->ex, want.ex, 1e-6 * scale) << "l=" << p.l << " a=" << p.a << " d=" << p.d;
    EXPECT_NEAR(e->ey, want.ey, 1e-6 * scale) << "l=" << p.l << " a=" << p.a << " d=" << p.d;
  }
}

TEST(ExactField, OnTheBarsLineAndWithoutABar) {
  // On the bar, both ends included, it is not finite.
  for (double a : {0.0, 0.5, 50.0, 100.0}) EXPECT_FALSE(exact_field(a, 0, 0, 0, 100)) << a;
  // Beyond either end, along the line and away from the bar: the limits of
  // the general form as d goes to 0, and the integral.
  for (double a : {-0.5, -1.0, -40.0, 100.5, 101.0, 250.0}) {
    const auto on_line = exact_field(a, 0, 0, 0, 100);
    ASSERT_TRUE(on_line) << a;
    EXPECT_EQ(on_line->ey, 0.0);
    EXPECT_EQ(std::signbit(on_line->ex), a < 0) << a;
    const auto near = exact_field(a, 1e-7, 0, 0, 100);
    EXPECT_NEAR(on_line->ex, near->ex, 1e-8 * std::fabs(on_line->ex)) << a;
    EXPECT_NEAR(on_line->ex, integral(a, 0, 100).ex, 1e-9 * std::fabs(on_line->ex)) << a;
  }
  // Toward the uncharged end the field grows like K ln(l / r), pointing away
  // from the bar: by about K ln 10 for each tenfold step closer.
  double before = magnitude(*exact_field(-1e-1, 0, 0, 0, 100));
  for (double r = 1e-2; r >= 1e-6; r /= 10) {
    const double now = magnitude(*exact_field(-r, 0, 0, 0, 100));
    EXPECT_NEAR(now - before, double(K) * std::log(10.0), 1e-3 * (now - before)) << r;
    before = now;
  }
  // Mirror images across the line; far away, the field of the whole charge
  // k l^2 / 2 at its centre of charge, 2 l / 3 from the uncharged end.
  for (const Point& p : kPoints) {
    const auto up = exact_field(p.a, p.d, 0, 0, p.l), down = exact_field(p.a, -p.d, 0, 0, p.l);
    EXPECT_EQ(up->ex, down->ex);
    EXPECT_EQ(up->ey, -down->ey);
  }
  const double far = 1e6, q = double(K) * 100.0 * 100.0 / 2;
  EXPECT_NEAR(exact_field(200.0 / 3, far, 0, 0, 100)->ey, q / (far * far), 1e-6 * q / (far * far));
  // No bar: no field.
  for (double l : {0.0, -1.0, std::nan("")}) {
    const auto none = exact_field(5, 7, 1, 2, l);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->ex, 0.0);
    EXPECT_EQ(none->ey, 0.0);
  }
}

}  // namespace
