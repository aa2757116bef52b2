// The numerics over a picture against their straightforward one-point
// references: the exact potentials, the program's sum in double, the split
// of the error and the convergence of both rules.
#include "numerics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "field.hpp"

namespace {

struct Screen {
  std::vector<float> xs, ys, v;
  numerics::Drawn d;
};

// A screen whose largest coordinates are maxx and maxy, scanned as the
// program scans it, with the program's potentials drawn.
Screen screen(int maxx, int maxy, float l) {
  Screen s;
  for (float x = 1; x < float(maxx); x += 1) s.xs.push_back(x);
  for (float y = 1; y < float(maxy); y += 1) s.ys.push_back(y);
  const float x0 = bar_x0(maxx, l), y0 = bar_y0(maxy);
  for (float xp : s.xs)
    for (float yp : s.ys) s.v.push_back(potencial(xp, yp, x0, y0, l));
  s.d = {s.xs.data(), s.xs.size(), s.ys.data(), s.ys.size(), x0, y0, l, s.v.data()};
  return s;
}

TEST(Numerics, ThePicturesSumsAreTheOnePointReferences) {
  // Lengths whose elements lie on the half-pixel grid of the columns (300,
  // an odd 101) and one whose positions are rounded as they advance (100.3).
  for (float l : {300.0f, 101.0f, 100.3f, 7.0f}) {
    SCOPED_TRACE(l);
    const Screen s = screen(319, 199, l);
    const std::vector<double> exact = numerics::exact_potentials(s.d);
    const std::vector<double> in_double = numerics::sums_in_double(s.d);
    ASSERT_EQ(exact.size(), s.v.size());
    ASSERT_EQ(in_double.size(), s.v.size());
    const struct {
      std::size_t i, j;
    } points[] = {{0, 0},    {150, 80},  {150, 117}, {308, 98},
                  {308, 97}, {317, 197}, {100, 99},  {200, 40}};
    for (const auto& p : points) {
      const float xp = s.xs[p.i], yp = s.ys[p.j];
      const std::size_t at = p.i * s.ys.size() + p.j;
      const double e = exact_potential(xp, yp, s.d.x0, s.d.y0, l);
      if (yp == s.d.y0) {  // the bar's row is never compared
        EXPECT_EQ(exact[at], e) << xp;
        continue;
      }
      EXPECT_NEAR(exact[at], e, 1e-11 * e) << xp << "," << yp;
      const double reference = numerics::sum_in_double(xp, yp, s.d.x0, s.d.y0, l);
      EXPECT_NEAR(in_double[at], reference, 1e-13 * reference) << xp << "," << yp;
      // The double sum lies between the float sum and the exact potential
      // only by chance; what always holds is how the parts add up.
      const double discretisation = in_double[at] - exact[at], rounding = s.v[at] - in_double[at];
      EXPECT_NEAR(discretisation + rounding, s.v[at] - exact[at], 1e-9 * exact[at]);
    }
    // The program's float sum stays within float rounding of the double one.
    for (std::size_t at = 0; at < s.v.size(); ++at) {
      if (s.ys[at % s.ys.size()] == s.d.y0) continue;
      ASSERT_NEAR(s.v[at], in_double[at], 1e-5 * in_double[at]) << at;
    }
  }
}

TEST(Numerics, TheSplitOfTheErrorOverThePicture) {
  const Screen s = screen(319, 199, 300);
  const std::vector<double> exact = numerics::exact_potentials(s.d);
  const numerics::Split split =
      numerics::split(s.d, exact.data(), numerics::sums_in_double(s.d).data());
  double dsum = 0, rsum = 0, dmax = 0, rmax = 0, total = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.xs.size(); ++i) {
    for (std::size_t j = 0; j < s.ys.size(); ++j) {
      const float xp = s.xs[i], yp = s.ys[j];
      if (yp == s.d.y0) continue;
      const double e = exact_potential(xp, yp, s.d.x0, s.d.y0, 300);
      const double vd = numerics::sum_in_double(xp, yp, s.d.x0, s.d.y0, 300);
      const double v = s.v[i * s.ys.size() + j];
      dsum += std::fabs(vd - e) / e * 100;
      rsum += std::fabs(v - vd) / e * 100;
      dmax = std::max(dmax, std::fabs(vd - e) / e * 100);
      rmax = std::max(rmax, std::fabs(v - vd) / e * 100);
      total += std::fabs(v - e) / e * 100;
      ++n;
    }
  }
  EXPECT_EQ(split.compared, n);
  EXPECT_NEAR(split.discretisation_mean, dsum / double(n), 1e-9 * dsum / double(n));
  EXPECT_NEAR(split.rounding_mean, rsum / double(n), 1e-6 * rsum / double(n));
  EXPECT_NEAR(split.discretisation_max, dmax, 1e-9 * dmax);
  EXPECT_NEAR(split.rounding_max, rmax, 1e-6 * rmax);
  EXPECT_LE(total / double(n), split.discretisation_mean + split.rounding_mean);
  // For a bar of 300 nearly all of the error is the discretisation's.
  EXPECT_NEAR(split.discretisation_mean, 0.1273, 0.00005);
  EXPECT_LT(split.rounding_mean, 1e-4);
  EXPECT_EQ(numerics::split_text(split).substr(0, 49),
            "discretisation (the same sum in double): mean 0.1");
}

TEST(Numerics, ThePositionsOfAVeryLongBarStopAdvancing) {
  EXPECT_TRUE(numerics::sum_covers_bar(bar_x0(319, 1e6f), 1e6f));
  EXPECT_TRUE(numerics::sum_covers_bar(bar_x0(319, 1.6e7f), 1.6e7f));
  EXPECT_FALSE(numerics::sum_covers_bar(bar_x0(319, 2e7f), 2e7f));
  EXPECT_FALSE(numerics::sum_covers_bar(0, 1e8f));
}

TEST(Numerics, TheLeftRuleConvergesAtOrderOneAndTheMidpointAtTwo) {
  // A small screen: 38 x 18 drawn pixels around a bar of 20.
  const Screen s = screen(39, 19, 20);
  const std::vector<double> exact = numerics::exact_potentials(s.d);
  std::vector<numerics::ConvergenceRow> rows;
  ASSERT_TRUE(numerics::convergence(s.d, exact.data(),
                                    [&](const numerics::ConvergenceRow& r) { rows.push_back(r); }));
  ASSERT_EQ(rows.size(), 10u);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const numerics::ConvergenceRow& r = rows[k];
    SCOPED_TRACE(numerics::convergence_row_text(r));
    EXPECT_EQ(r.rule, k < 5 ? numerics::Rule::left : numerics::Rule::midpoint);
    EXPECT_EQ(r.dl, numerics::kLengths[k % 5]);
    if (k % 5 == 0) {
      EXPECT_TRUE(std::isnan(r.order));
      EXPECT_EQ(numerics::convergence_row_text(r).back(), '\n');
      EXPECT_NE(numerics::convergence_row_text(r).find(" -\n"), std::string::npos);
    } else {
      EXPECT_NEAR(r.order, k < 5 ? 1.0 : 2.0, 0.05);
    }
    EXPECT_LE(r.mean, r.max);
  }
  // The program's rule at its own length is the program's sum, in double.
  const numerics::Split split =
      numerics::split(s.d, exact.data(), numerics::sums_in_double(s.d).data());
  EXPECT_NEAR(rows[0].mean, split.discretisation_mean, 1e-9 * rows[0].mean);
  // Each rule's potentials are its one-point reference's.
  for (numerics::Rule rule : {numerics::Rule::left, numerics::Rule::midpoint}) {
    const std::vector<double> v = numerics::rule_potentials(s.d, rule, 0.125);
    for (std::size_t at : {0ul, 100ul, 333ul, 683ul}) {
      const float xp = s.xs[at / s.ys.size()], yp = s.ys[at % s.ys.size()];
      const double reference = numerics::rule_potential(rule, 0.125, xp, yp, s.d.x0, s.d.y0, 20);
      EXPECT_NEAR(v[at], reference, 1e-13 * reference) << at;
    }
  }
}

TEST(Numerics, TheConvergenceStopsWhenAsked) {
  const Screen s = screen(39, 19, 20);
  const std::vector<double> exact = numerics::exact_potentials(s.d);
  std::atomic<bool> stop{false};
  int rows = 0;
  EXPECT_FALSE(numerics::convergence(
      s.d, exact.data(),
      [&](const numerics::ConvergenceRow&) {
        if (++rows == 3) stop = true;
      },
      0, &stop));
  EXPECT_EQ(rows, 3);
}

}  // namespace
