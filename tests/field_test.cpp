// The field model against the reference values of the design, on the
// 320 x 200 screen: the bar is centred on column 159, its axis on field row 99
// (screen row 100), and screen pixel (c, r) is the field point (c, 199 - r).
#include "field.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Bar {
  float x0, y0, l;
};

Bar centred(float l) { return {bar_x0(319, l), bar_y0(199), l}; }

int cor_at(const Bar& b, int c, int r) {
  return cor_do_potencial(potencial(float(c), float(199 - r), b.x0, b.y0, b.l));
}

struct Pixel {
  float l;
  int c, r, cor;
};

// The design's reference table, row by row; the last rows are pixels whose
// index lands exactly on a step of the scale, so that computing the final
// scaling or the colour scale in single precision moves them by one.
const Pixel kReference[] = {
    {100, 209, 100, 83},  // just past the charged end
    {100, 108, 100, 16},  // just past the uncharged end
    {100, 159, 99, 79},
    {100, 159, 90, 39},
    {100, 159, 50, 15},
    {100, 1, 1, 4},  // top-left plotted corner
    {300, 159, 99, 255},
    {300, 159, 90, 175},
    {300, 159, 50, 93},
    {300, 310, 100, 232},
    {1, 159, 100, 255},
    {200, 210, 12, 34},  // single-precision intermediates give 35
    {200, 210, 188, 34},
    // single-precision colour scale alone gives one more
    {65.5f, 204, 115, 10},
    {251, 178, 103, 212},
    // single-precision final scaling alone gives one less
    {77, 144, 141, 10},
    {144, 247, 133, 28},
    {234, 253, 121, 112},
};

TEST(Field, ReferencePixels) {
  for (const Pixel& p : kReference) {
    EXPECT_EQ(cor_at(centred(p.l), p.c, p.r), p.cor)
        << "l=" << p.l << " column " << p.c << " row " << p.r;
  }
}

TEST(Field, WholePictureOfBar100) {
  const Bar b = centred(100);
  EXPECT_EQ(b.x0, 109.0f);
  for (int c = 1; c <= 318; ++c) {
    for (int r = 1; r <= 198; ++r) {
      const int cor = cor_at(b, c, r);
      if (r == 100 && c >= 109 && c <= 208) {
        EXPECT_EQ(cor, 255) << "element position " << c;
      } else {
        EXPECT_GE(cor, 4) << c << "," << r;
        EXPECT_LE(cor, 113) << c << "," << r;
      }
    }
  }
}

TEST(Field, BarOfLength1LightsOnlyItsElementWithCharge) {
  // Two elements: the uncharged one at 158.5 and one at 159 with charge.
  const Bar b = centred(1);
  for (int c = 1; c <= 318; ++c) {
    for (int r = 1; r <= 198; ++r) {
      if (c == 159 && r == 100) continue;
      ASSERT_EQ(cor_at(b, c, r), 0) << c << "," << r;
    }
  }
}

TEST(Field, BarsWithoutChargeGiveZeroEverywhere) {
  // No element at all, or one uncharged element at x0.
  for (float l : {0.0f, -0.0f, -5.0f, 0.25f, 0.5f}) {
    const Bar b = centred(l);
    for (float xp : {1.0f, 158.0f, 159.0f, 160.0f, 318.0f}) {
      for (float yp : {1.0f, 98.0f, 100.0f, 198.0f}) {
        EXPECT_EQ(potencial(xp, yp, b.x0, b.y0, l), 0.0f) << "l=" << l;
        EXPECT_EQ(cor_do_potencial(potencial(xp, yp, b.x0, b.y0, l)), 0);
      }
    }
  }
}

TEST(Field, ElementOnTheFieldPointReplacesTheSumWithVmax) {
  const float floor =
      float(double(model::k) * double(model::ce) * double(model::dl) * double(model::Vmax));
  // One uncharged element exactly on the field point.
  EXPECT_EQ(potencial(159.0f, 99.0f, 159.0f, 99.0f, 0.5f), floor);
  // The uncharged left end when x0 is whole (l = 100 puts it on 109).
  const Bar b = centred(100);
  EXPECT_GE(potencial(109.0f, 99.0f, b.x0, b.y0, b.l), floor);
  EXPECT_EQ(cor_at(b, 109, 100), 255);
  // An odd length starts at a half pixel; a fractional one puts no element
  // on a whole column at all.
  EXPECT_EQ(centred(101).x0, 108.5f);
  const Bar frac = centred(100.3f);
  for (int c = 100; c <= 220; ++c) EXPECT_LT(cor_at(frac, c, 100), 255) << c;
}

TEST(Field, SymmetricAboutTheAxisAndNeverNegative) {
  for (float l : {1.0f, 100.0f, 100.3f, 0.7f, 300.0f}) {
    const Bar b = centred(l);
    for (int c = 1; c <= 318; c += 7) {
      for (int d = 1; d <= 98; d += 3) {
        const float above = potencial(float(c), 99.0f + float(d), b.x0, b.y0, l);
        const float below = potencial(float(c), 99.0f - float(d), b.x0, b.y0, l);
        EXPECT_EQ(above, below) << "l=" << l << " column " << c << " distance " << d;
        EXPECT_GE(above, 0.0f);
      }
    }
  }
}

TEST(Field, ColourScaleLimits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float v;
    int cor;
  } cases[] = {{0.0f, 0},   {-1.0f, 0},        {nan, 0},           {1e-30f, 0}, {470.0f, 0},
               {471.0f, 1}, {119999.99f, 254}, {model::Vmax, 255}, {5e6f, 255}, {inf, 255}};
  for (const Case& c : cases) EXPECT_EQ(cor_do_potencial(c.v), c.cor) << "v=" << c.v;
}

// The first sum at the top of the scale: the float below it is drawn 254,
// and the sum that an element on the field point sets is above it.
TEST(Field, SumAtTheTopOfTheColourScale) {
  const float top = smallest_sum_at_top();
  const float below = std::nextafter(top, 0.0f);
  EXPECT_EQ(cor_do_potencial(potential_of_sum(top)), 255);
  EXPECT_EQ(cor_do_potencial(potential_of_sum(below)), 254);
  EXPECT_LT(potential_of_sum(below), model::Vmax);
  EXPECT_NEAR(top, 120000.0 / 40.5, 0.01);
  EXPECT_GT(model::Vmax, top);
}

// Positions of 2^23 and more no longer advance by 0.5: the sum must end
// instead of spinning, and non-finite lengths must give no elements at all.
TEST(Field, EndsPromptlyForHugeAndNonFiniteLengths) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto start = std::chrono::steady_clock::now();
  for (float l : {1e8f, 3.4e7f, inf, -inf, nan}) {
    const Bar b = centred(l);
    const float v = potencial(1.0f, 1.0f, b.x0, b.y0, l);
    EXPECT_FALSE(std::isnan(v)) << "l=" << l;
    EXPECT_GE(v, 0.0f) << "l=" << l;
  }
  for (float l : {inf, -inf, nan}) {
    const Bar b = centred(l);
    EXPECT_EQ(potencial(1.0f, 1.0f, b.x0, b.y0, l), 0.0f) << "l=" << l;
  }
  // Generous: the loop either ends or it does not; minutes would mean a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Taking the elements many at a time gives the walk's own elements, in
// chunks of any size: on the grid (counted in double), off it, where the
// positions round, and across the place where they stop advancing.
TEST(Field, ElementsTakenInChunksAreTheWalksElements) {
  struct Walk {
    float x0, l;
  };
  const Walk walks[] = {{109, 100},          {108.5f, 101},  {158.65f, 0.7f},
                        {-4194500, 1000},    {4194000, 600}, {8388000, 2000},
                        {-16777000, 3.4e7f}, {109, 0},       {0.1f, 30}};
  for (const Walk w : walks) {
    std::vector<Element> one_by_one;
    for (const Element e : BarElements(w.x0, w.l)) one_by_one.push_back(e);
    for (int most : {1, 7, 256}) {
      std::vector<double> x(static_cast<std::size_t>(most)), q(x.size());
      BarElements::iterator it = BarElements(w.x0, w.l).begin();
      std::size_t at = 0;
      while (!(it == std::default_sentinel)) {
        const std::size_t n = it.n();
        const int count = it.take(most, x.data(), q.data());
        ASSERT_GT(count, 0);
        for (int i = 0; i < count; ++i, ++at) {
          ASSERT_LT(at, one_by_one.size()) << "x0=" << w.x0 << " l=" << w.l;
          EXPECT_EQ(x[std::size_t(i)], double(one_by_one[at].x)) << "x0=" << w.x0 << " at " << at;
          EXPECT_EQ(q[std::size_t(i)], one_by_one[at].q) << "x0=" << w.x0 << " at " << at;
        }
        EXPECT_EQ(it.n(), n + std::size_t(count));
      }
      EXPECT_EQ(at, one_by_one.size()) << "x0=" << w.x0 << " l=" << w.l << " by " << most;
    }
  }
}

// ---- The exact potential --------------------------------------------------

namespace exact {

const double K = double(model::ce) * double(model::k);

// K s / R(s) integrated over the bar by Simpson's rule on n intervals,
// in double: the closed form must agree with it.
double integral(double a, double d, double l, int n = 400000) {
  auto f = [&](double s) { return K * s / std::sqrt((s - a) * (s - a) + d * d); };
  const double h = l / n;
  double sum = f(0) + f(l);
  for (int i = 1; i < n; ++i) sum += f(i * h) * (i % 2 ? 4 : 2);
  return sum * h / 3;
}

// Field points as (along the bar from its uncharged end, off its line), on
// bars placed anywhere: the closed form depends on a and d alone.
struct Point {
  double l, a, d;
};
const Point kPoints[] = {
    {100, 50, 1},    {100, 50, 49}, {100, 0, 10},    {100, 100, 10},   {100, -60, 30},
    {100, 160, -30}, {300, 301, 1}, {300, 150, 0.5}, {300, 2, 3},      {1, 0.5, 1},
    {1, 150, 98},    {0.5, -3, 2},  {1000, 500, 99}, {1000, -5, 0.25}, {37.5, 37.5, 1},
};

TEST(ExactPotential, AgreesWithAFineIntegral) {
  for (const Point& p : kPoints) {
    for (double x0 : {0.0, 109.0, -4.5}) {
      const double v = exact_potential(x0 + p.a, 99 + p.d, x0, 99, p.l);
      EXPECT_NEAR(v, integral(p.a, p.d, p.l), 1e-9 * v)
          << "l=" << p.l << " a=" << p.a << " d=" << p.d << " x0=" << x0;
    }
  }
}

TEST(ExactPotential, SpecialCases) {
  const double inf = std::numeric_limits<double>::infinity();
  // No bar: nothing anywhere.
  for (double l : {0.0, -1.0, -300.0, std::nan("")})
    EXPECT_EQ(exact_potential(5, 7, 1, 2, l), 0.0) << "l=" << l;
  // On the bar itself, its charged end included, it diverges; at its
  // uncharged end, where the charge grows from nothing, it is K l (the
  // integral of K s / s), the limit from either side and from off the line.
  for (double a : {0.5, 50.0, 100.0}) EXPECT_EQ(exact_potential(a, 0, 0, 0, 100), inf);
  for (double l : {100.0, 300.0}) {
    SCOPED_TRACE(l);
    const double end = exact_potential(9, 99, 9, 99, l);
    EXPECT_EQ(end, K * l);
    EXPECT_NEAR(end, exact_potential(9 - 1e-7, 99, 9, 99, l), 1e-6 * end);
    EXPECT_NEAR(end, exact_potential(9, 99 + 1e-7, 9, 99, l), 1e-6 * end);
  }
  EXPECT_NEAR(exact_potential(0, 0, 0, 0, 100), 8100, 1e-3);
  // On the bar's line beyond either end: the logarithmic forms, the limits
  // of the general one as d goes to 0.
  for (double a : {-0.5, -1.0, -40.0, 100.5, 101.0, 250.0}) {
    const double on_line = exact_potential(a, 0, 0, 0, 100);
    EXPECT_TRUE(std::isfinite(on_line)) << a;
    EXPECT_NEAR(on_line, exact_potential(a, 1e-7, 0, 0, 100), 1e-9 * on_line) << a;
    EXPECT_NEAR(on_line, integral(a, 0, 100), 1e-9 * on_line) << a;
  }
  // The same above and below the line; never negative.
  for (const Point& p : kPoints) {
    EXPECT_EQ(exact_potential(p.a, p.d, 0, 0, p.l), exact_potential(p.a, -p.d, 0, 0, p.l));
    EXPECT_GT(exact_potential(p.a, p.d, 0, 0, p.l), 0.0);
  }
}

// Closing in on a point of the bar (s = a), the potential grows without
// bound like 2 K a ln(1/d): by 2 K a ln 10 for each tenfold step.
TEST(ExactPotential, GrowsLogarithmicallyNearTheBar) {
  for (double a : {10.0, 50.0, 90.0}) {
    double before = exact_potential(a, 1e-1, 0, 0, 100);
    for (double d = 1e-2; d >= 1e-6; d /= 10) {
      const double v = exact_potential(a, d, 0, 0, 100);
      EXPECT_NEAR(v - before, 2 * K * a * std::log(10.0), 1e-3 * (v - before)) << a << " " << d;
      before = v;
    }
  }
}

// The program's sum takes each element's charge at its left edge: it lies
// below the integral, by about K dl/2 l/R(l) near the bar's charged end
// (within a tenth: the next term of the error, dl^2/12 times the slope of
// K s/R(s) at the end, is what is left).
TEST(ExactPotential, TheSumLiesBelowItByHalfAStepNearTheChargedEnd) {
  const Bar b = centred(300);  // x0 = 9, the charged end at 309
  struct Near {
    int c, r;
  } near[] = {{310, 100}, {309, 99}, {309, 98}, {308, 99}, {312, 100}, {311, 96}};
  for (const Near& n : near) {
    const float xp = float(n.c), yp = float(199 - n.r);
    const double gap =
        exact_potential(xp, yp, b.x0, b.y0, b.l) - potencial(xp, yp, b.x0, b.y0, b.l);
    const double rl = std::hypot(double(xp) - (double(b.x0) + b.l), double(yp) - double(b.y0));
    EXPECT_NEAR(gap, K * model::dl / 2 * b.l / rl, 0.1 * gap) << n.c << "," << n.r;
  }
  // The worst pixel of that picture, just past the charged end on the
  // bar's row, is about 5 % below.
  const double v = potencial(310, 99, b.x0, b.y0, b.l),
               e = exact_potential(310, 99, b.x0, b.y0, b.l);
  EXPECT_NEAR((e - v) / e, 0.05, 0.003);
}

}  // namespace exact
}  // namespace
