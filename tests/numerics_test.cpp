// The numerics over a picture against their straightforward one-point
// references: the split of the error and the convergence of both rules.
#include "numerics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "evaluator/double_sums.hpp"
#include "field.hpp"
#include "one_point.hpp"

namespace {

struct Screen {
  Scan scan;
  std::vector<float> v;
};

// A screen whose largest coordinates are maxx and maxy, scanned as the
// program scans it, with the program's potentials drawn.
Screen screen(int maxx, int maxy, float l) {
  Screen s;
  for (float x = 1; x < float(maxx); x += 1) s.scan.xs.push_back(x);
  for (float y = 1; y < float(maxy); y += 1) s.scan.ys.push_back(y);
  s.scan.x0 = bar_x0(maxx, l);
  s.scan.y0 = bar_y0(maxy);
  s.scan.l = l;
  s.scan.maximo_y = maxy;
  for (float xp : s.scan.xs)
    for (float yp : s.scan.ys) s.v.push_back(potencial(xp, yp, s.scan.x0, s.scan.y0, l));
  return s;
}

// The drawn part of the screen: all of it.
numerics::Drawn drawn(const Screen& s) { return {&s.scan, s.scan.columns(), s.v.data()}; }

TEST(Numerics, TheSplitOfTheErrorOverThePicture) {
  const Screen s = screen(319, 199, 300);
  const numerics::Drawn d = drawn(s);
  const std::vector<double> exact = exact_potentials(s.scan, s.scan.columns());
  const numerics::Split split =
      numerics::split(d, exact.data(), sums_in_double(s.scan, s.scan.columns()).data());
  double dsum = 0, rsum = 0, dmax = 0, rmax = 0, total = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.scan.xs.size(); ++i) {
    for (std::size_t j = 0; j < s.scan.ys.size(); ++j) {
      const float xp = s.scan.xs[i], yp = s.scan.ys[j];
      if (on_the_bar(xp, yp, s.scan.x0, s.scan.y0, 300)) continue;
      const double e = exact_potential(xp, yp, s.scan.x0, s.scan.y0, 300);
      const double vd = one_point::sum_in_double(xp, yp, s.scan.x0, s.scan.y0, 300);
      const double v = s.v[i * s.scan.ys.size() + j];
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
  EXPECT_NEAR(split.discretisation_mean, 0.1276, 0.00005);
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
  const numerics::Drawn d = drawn(s);
  const std::vector<double> exact = exact_potentials(s.scan, s.scan.columns());
  std::vector<numerics::ConvergenceRow> rows;
  ASSERT_TRUE(numerics::convergence(d, exact.data(),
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
      numerics::split(d, exact.data(), sums_in_double(s.scan, s.scan.columns()).data());
  EXPECT_NEAR(rows[0].mean, split.discretisation_mean, 1e-9 * rows[0].mean);
  // Each rule's potentials are its one-point reference's.
  for (numerics::Rule rule : {numerics::Rule::left, numerics::Rule::midpoint}) {
    const std::vector<double> v =
        rule_sums(s.scan, s.scan.columns(), 0.125, numerics::shift_of(rule));
    for (std::size_t at : {0ul, 100ul, 333ul, 683ul}) {
      const float xp = s.scan.xs[at / s.scan.ys.size()], yp = s.scan.ys[at % s.scan.ys.size()];
      const double reference =
          one_point::rule_sum(0.125, numerics::shift_of(rule), xp, yp, s.scan.x0, s.scan.y0, 20);
      EXPECT_NEAR(v[at], reference, 1e-13 * reference) << at;
    }
  }
}

TEST(Numerics, TheConvergenceStopsWhenAsked) {
  const Screen s = screen(39, 19, 20);
  const numerics::Drawn d = drawn(s);
  const std::vector<double> exact = exact_potentials(s.scan, s.scan.columns());
  std::atomic<bool> stop{false};
  int rows = 0;
  EXPECT_FALSE(numerics::convergence(
      d, exact.data(),
      [&](const numerics::ConvergenceRow&) {
        if (++rows == 3) stop = true;
      },
      0, &stop));
  EXPECT_EQ(rows, 3);
}

}  // namespace
