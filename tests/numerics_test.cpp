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

// Where a rule's error comes within ten times of the rounding floor of the
// sums in double (about sqrt(N) eps |V|), its row says "floor" instead of an
// order that would measure rounding: for a bar of a million metres, whose
// ends are off the screen, the midpoint rule reaches it at dl = 0.25 (it
// converges faster than any power of dl there), the left rule never.
TEST(Numerics, ARowAtTheRoundingFloorSaysSo) {
  const Screen s = screen(39, 19, 1e6f);
  const numerics::Drawn d = drawn(s);
  const std::vector<double> exact = exact_potentials(s.scan, s.scan.columns());
  std::vector<numerics::ConvergenceRow> rows;
  ASSERT_TRUE(numerics::convergence(d, exact.data(),
                                    [&](const numerics::ConvergenceRow& r) { rows.push_back(r); }));
  ASSERT_EQ(rows.size(), 6u) << "dl from 0.5 to 0.125 for both rules";
  for (const numerics::ConvergenceRow& r : rows) {
    SCOPED_TRACE(numerics::convergence_row_text(r));
    const bool at_floor = r.rule == numerics::Rule::midpoint && r.dl < 0.5;
    EXPECT_EQ(r.at_floor, at_floor);
    // The floor itself: sqrt(N) eps, in %, as |V| is the exact potential's.
    EXPECT_NEAR(r.floor, std::sqrt(1e6 / r.dl) * 0x1p-52 * 100, 1e-3 * r.floor);
    const std::string text = numerics::convergence_row_text(r);
    EXPECT_EQ(text.substr(text.rfind(' ') + 1), at_floor      ? "floor\n"
                                                : r.dl == 0.5 ? "-\n"
                                                              : text.substr(text.rfind(' ') + 1));
  }
  EXPECT_NE(numerics::convergence_footer(s.scan.x0, 1e6f, true).find("floor: the error is within"),
            std::string::npos);
}

// The table measures what it can in reasonable time: its finest lengths
// are left out until both rules together sum at most 2^25 elements a pixel,
// and it says so; a bar whose sum stops short of its end gets no row, and
// says why at its top. No length is converted to a count out of range.
TEST(Numerics, TheTableMeasuresWhatItCanInReasonableTime) {
  struct Case {
    float l;
    double finest;
    std::string header, footer;  // what they hold ("": nothing of the kind)
  } cases[] = {
      {300, 0.03125, "RULE DL", ""},
      {1e5f, 0.03125, "RULE DL", ""},
      {1e6f, 0.125, "RULE DL", "Rows finer than dl = 0.125 m are left out"},
      {8e6f, 0.5, "RULE DL", "Rows finer than dl = 0.5 m are left out"},
      {1e7f, 0, "bar of 10000000 m", "No row: the table would sum more than 33554432 elements"},
      {2e7f, 0, "The program's sum stops short of the bar's end, at x = -9999840 m", ""},
      {6e17f, 0, "The program's sum stops short of the bar's end", ""},
      {INFINITY, 0, "bar of no finite length", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.l);
    EXPECT_EQ(numerics::finest_length(c.l), c.finest);
    const float x0 = bar_x0(319, c.l);
    const std::string header = numerics::convergence_header(x0, c.l, 62646);
    EXPECT_NE(header.find(c.header), std::string::npos) << header;
    EXPECT_EQ(header.find("RULE DL") != std::string::npos, c.finest > 0) << header;
    const std::string footer = numerics::convergence_footer(x0, c.l, false);
    if (c.footer.empty())
      EXPECT_EQ(footer, "");
    else
      EXPECT_NE(footer.find(c.footer), std::string::npos) << footer;
  }
  EXPECT_GT(numerics::elements(6e17f, 0.03125), 0x1p64);
  // A bar of 6e17 on a small screen: its sum stops, and the table sums nothing.
  const Screen s = screen(9, 5, 6e17f);
  const std::vector<double> exact = exact_potentials(s.scan, s.scan.columns());
  int rows = 0;
  EXPECT_TRUE(numerics::convergence(drawn(s), exact.data(),
                                    [&](const numerics::ConvergenceRow&) { ++rows; }));
  EXPECT_EQ(rows, 0);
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
