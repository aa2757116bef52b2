// The column evaluator against the straightforward pair, at every pixel of
// whole pictures, on screens of several sizes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "evaluator/column_evaluator.hpp"
#include "evaluator/column_pool.hpp"
#include "evaluator/double_sums.hpp"
#include "evaluator/thread_pool.hpp"
#include "field.hpp"
#include "halfway_terms.hpp"
#include "one_point.hpp"

namespace {

struct Case {
  float l;
  int maxx, maxy;  // largest screen coordinates
};

// The bar and the scan's points, placed as the program places them.
Scan scan_of(const Case& c) {
  Scan s;
  s.x0 = bar_x0(c.maxx, c.l);
  s.y0 = bar_y0(c.maxy);
  s.l = c.l;
  s.maximo_y = c.maxy;
  for (float x = 1; x < float(c.maxx); x = float(1.0 + double(x))) s.xs.push_back(x);
  for (float y = 1; y < float(c.maxy); y = float(1.0 + double(y))) s.ys.push_back(y);
  return s;
}

const float kInf = std::numeric_limits<float>::infinity();

const Case kCases[] = {
    {100, 319, 199},
    {101, 319, 199},
    {100.5f, 319, 199},
    {100.3f, 319, 199},
    {0.7f, 319, 199},
    {1e-30f, 319, 199},
    {0, 319, 199},
    {-5, 319, 199},
    {1, 319, 199},
    {333.3f, 319, 199},
    {40, 639, 479},
    {25, 100, 2},
    {7, 2, 100},
    {12, 31, 8},
    {9, 30, 9},
    // Positions lose their lower bits, or stop advancing at once.
    {12345678.9f, 4, 5},
    {3.4e7f, 319, 199},
    {1e8f, 319, 199},
    {kInf, 319, 199},
    {std::numeric_limits<float>::quiet_NaN(), 319, 199},
};

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The reference potentials of a case's whole picture, column by column.
std::vector<float> reference_of(const Case& c, const Scan& s) {
  std::vector<float> reference;
  for (float xp : s.xs)
    for (float yp : s.ys) reference.push_back(potencial(xp, yp, s.x0, s.y0, c.l));
  return reference;
}

// Whole pictures column by column, and in groups of neighbouring columns
// that share their square roots (with a last group that is shorter).
TEST(Column, SamePotentialAsTheReferenceAtEveryPixel) {
  for (const Case& c : kCases) {
    const Scan s = scan_of(c);
    const std::vector<float> reference = reference_of(c, s);
    const ColumnEvaluator evaluator(s);
    for (std::size_t group : {std::size_t(1), std::size_t(7), s.xs.size()}) {
      std::vector<float> v(group * s.ys.size());
      int wrong = 0;
      for (std::size_t first = 0; first < s.xs.size(); first += group) {
        const std::size_t count = std::min(group, s.xs.size() - first);
        ASSERT_TRUE(evaluator.run(int(first), int(count), 0, evaluator.blocks(), v.data()));
        for (std::size_t i = 0; i < count; ++i) {
          for (std::size_t j = 0; j < s.ys.size(); ++j) {
            const float want = reference[(first + i) * s.ys.size() + j];
            const float got = v[i * s.ys.size() + j];
            // The same bits (no NaN comes: the sums start at 0 and only grow).
            if (!same_bits(got, want) && ++wrong <= 3)
              ADD_FAILURE() << "l=" << c.l << " on " << c.maxx << "x" << c.maxy << " in groups of "
                            << group << ": (" << s.xs[first + i] << "," << s.ys[j] << ") gives "
                            << got << ", not " << want;
          }
        }
      }
      EXPECT_EQ(wrong, 0) << "l=" << c.l << " in groups of " << group;
    }
  }
}

// Columns that do not lie one apart on the half-pixel grid meet no common
// progression of distances: half a pixel apart, two apart, a quarter off
// the grid, one apart but for one, and beyond the grid's exact range.
TEST(Column, ColumnsOffTheGridSumEachOnTheirOwn) {
  struct Columns {
    float first, step;
    int skewed;  // a column moved by a quarter, or -1
    float l;
  };
  const Columns cases[] = {{100, 0.5f, -1, 100}, {1, 2, -1, 100},    {1.25f, 1, -1, 100},
                           {1, 1, 17, 100},      {1, 1, 17, 100.5f}, {0x1p41f, 1, -1, 50}};
  for (const Columns& c : cases) {
    Scan s = scan_of({c.l, 319, 199});
    s.ys.resize(20);
    s.xs.clear();
    for (int i = 0; i < 40; ++i) s.xs.push_back(float(c.first + double(c.step) * i));
    if (c.skewed >= 0) s.xs[std::size_t(c.skewed)] += 0.25f;
    const std::vector<float> reference = reference_of({c.l, 319, 199}, s);
    const ColumnEvaluator evaluator(s);
    std::vector<float> v(reference.size());
    ASSERT_TRUE(evaluator.run(0, int(s.xs.size()), 0, evaluator.blocks(), v.data()));
    int wrong = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!same_bits(v[i], reference[i]) && ++wrong <= 3)
        ADD_FAILURE() << "columns from " << c.first << " by " << c.step << ": ("
                      << s.xs[i / s.ys.size()] << "," << s.ys[i % s.ys.size()] << ") gives " << v[i]
                      << ", not " << reference[i];
  }
}

// The same on every kernel this processor runs, in groups of 7 columns and
// as the threads share a picture: groups of 40 columns, one block of rows at
// a time; each group on its own, and with the picture's roots shared by
// all of them, the groups taken from the right.
class EveryKernel : public ::testing::TestWithParam<Kernel> {};

TEST_P(EveryKernel, SamePotentialAsTheReferenceAtEveryPixel) {
  const Kernel k = GetParam();
  for (const Case& c : kCases) {
    const Scan s = scan_of(c);
    const std::vector<float> reference = reference_of(c, s);
    ColumnEvaluator evaluator(s, k);
    for (const bool shared : {false, true})
      for (const std::size_t group : {7, 40}) {
        if (shared && group == 7) evaluator.share_roots();
        const int blocks = group == 40 ? 1 : evaluator.blocks();
        std::vector<float> v(group * s.ys.size());
        int wrong = 0;
        const std::size_t groups = (s.xs.size() + group - 1) / group;
        for (std::size_t g = 0; g < groups; ++g) {
          const std::size_t first = (shared ? groups - 1 - g : g) * group;
          const std::size_t count = std::min(group, s.xs.size() - first);
          for (int b = 0; b < evaluator.blocks(); b += blocks)
            ASSERT_TRUE(evaluator.run(int(first), int(count), b, blocks, v.data()));
          for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t j = 0; j < s.ys.size(); ++j) {
              const float want = reference[(first + i) * s.ys.size() + j];
              const float got = v[i * s.ys.size() + j];
              if (!same_bits(got, want) && ++wrong <= 3)
                ADD_FAILURE() << "l=" << c.l << " on " << c.maxx << "x" << c.maxy
                              << " in groups of " << group << ": (" << s.xs[first + i] << ","
                              << s.ys[j] << ") gives " << got << ", not " << want;
            }
          }
        }
        EXPECT_EQ(wrong, 0) << "l=" << c.l << " in groups of " << group
                            << (shared ? ", roots shared" : "");
      }
  }
}

// Colours alone: a block of rows stops once all its sums are at the top of
// the colour scale, so every colour is the reference's, and so is every
// potential below the top; for the long bars most sums stop early. The
// bar's row meets elements on its field points, whose sums are set to Vmax.
TEST_P(EveryKernel, ColoursAloneStopAtTheTopOfTheScale) {
  const Case cases[] = {
      {333.3f, 319, 199}, {1000, 63, 41}, {8000, 40, 30}, {12345678.9f, 4, 5}, {1e8f, 24, 18}};
  for (const Case& c : cases) {
    const Scan s = scan_of(c);
    const std::vector<float> reference = reference_of(c, s);
    ColumnEvaluator evaluator(s, GetParam());
    evaluator.colours_only();
    for (const bool shared : {false, true}) {
      if (shared) evaluator.share_roots();
      // Groups of a few columns, as the threads take them: each group's
      // blocks stop on their own.
      std::vector<float> v(s.xs.size() * s.ys.size());
      for (std::size_t first = 0; first < s.xs.size(); first += 8) {
        const int count = int(std::min<std::size_t>(8, s.xs.size() - first));
        float* const out = v.data() + first * s.ys.size();
        if (shared)
          for (int b = 0; b < evaluator.blocks(); ++b)
            ASSERT_TRUE(evaluator.run(int(first), count, b, 1, out));
        else
          ASSERT_TRUE(evaluator.run(int(first), count, 0, evaluator.blocks(), out));
      }
      int wrong = 0, stopped = 0;
      for (std::size_t p = 0; p < v.size(); ++p) {
        const float want = reference[p], got = v[p];
        const bool top = cor_do_potencial(want) == 255;
        stopped += top && got < want;
        if ((cor_do_potencial(got) != cor_do_potencial(want) || (!top && !same_bits(got, want))) &&
            ++wrong <= 3)
          ADD_FAILURE() << "l=" << c.l << (shared ? ", roots shared" : "") << ": ("
                        << s.xs[p / s.ys.size()] << "," << s.ys[p % s.ys.size()] << ") gives "
                        << got << ", not " << want;
      }
      EXPECT_EQ(wrong, 0) << "l=" << c.l << (shared ? ", roots shared" : "");
      if (c.l == 8000) {
        EXPECT_GT(stopped, int(v.size()) / 2) << (shared ? "roots shared" : "");
      }
    }
  }
}

std::string test_name(const ::testing::TestParamInfo<Kernel>& info) {
  std::string name = kernel_name(info.param);
  std::replace(name.begin(), name.end(), '+', '_');
  return name;
}
INSTANTIATE_TEST_SUITE_P(Column, EveryKernel, ::testing::ValuesIn(kernels_here()), test_name);

// ---- The sums in double -------------------------------------------------------

// The sums in double know one kernel of each width: those without the
// division's replacement.
std::vector<Kernel> widths_here() {
  std::vector<Kernel> widths;
  for (const Kernel k : kernels_here())
    if (!k.reciprocal) widths.push_back(k);
  return widths;
}

// The same on every width as the one-point sums, to 1e-13 of each: on the
// grid of half pixels each term is q * (1 / r), off it q / r, as the
// one-point sum has it, to the bit; and every width gives the bits of the
// scalar one. Also for the first columns alone, as for a stopped scan.
class EveryWidth : public ::testing::TestWithParam<Kernel> {};

const Case kDoubleCases[] = {
    {300, 319, 199},  {101, 319, 199}, {100.3f, 319, 199}, {7, 319, 199},
    {0.7f, 319, 199}, {0, 319, 199},   {-5, 319, 199},     {25, 100, 2},
    {12, 31, 8},      {9, 30, 9},      {3e6f, 6, 5},       {1.7e7f, 4, 5},
};

TEST_P(EveryWidth, SumsInDoubleAreTheOnePointSums) {
  for (const Case& c : kDoubleCases) {
    const Scan s = scan_of(c);
    const bool grid = 2 * s.x0 == std::floor(2 * s.x0);
    for (const std::size_t columns : {s.columns(), std::min<std::size_t>(s.columns(), 5)}) {
      const std::vector<double> v = sums_in_double(s, columns, 0, GetParam());
      const std::vector<double> scalar = sums_in_double(s, columns, 1, Kernel{});
      ASSERT_EQ(v.size(), columns * s.rows());
      int wrong = 0;
      for (std::size_t i = 0; i < columns; ++i) {
        for (std::size_t j = 0; j < s.rows(); ++j) {
          const std::size_t at = i * s.rows() + j;
          const double want = on_the_bar(s.xs[i], s.ys[j], s.x0, s.y0, s.l)
                                  ? 0.0  // never compared
                                  : one_point::sum_in_double(s.xs[i], s.ys[j], s.x0, s.y0, c.l);
          const bool near = grid ? std::fabs(v[at] - want) <= 1e-13 * want : same_bits(v[at], want);
          if ((!near || !same_bits(v[at], scalar[at])) && ++wrong <= 3)
            ADD_FAILURE() << "l=" << c.l << " on " << c.maxx << "x" << c.maxy << ", " << columns
                          << " columns: (" << s.xs[i] << "," << s.ys[j] << ") gives " << v[at]
                          << ", not " << want << " (scalar " << scalar[at] << ")";
        }
      }
      EXPECT_EQ(wrong, 0) << "l=" << c.l << ", " << columns << " columns";
    }
  }
}

// Both rules of the convergence table at every element length, on the grid
// and off it (an odd length, columns that are not one apart).
TEST_P(EveryWidth, RuleSumsAreTheOnePointSums) {
  Scan apart = scan_of({20, 39, 19});
  for (float& x : apart.xs) x = float(double(x) * 1.5);
  for (const Scan& s : {scan_of({20, 39, 19}), scan_of({7.3f, 39, 19}), apart})
    for (const double shift : {0.0, 0.5})
      for (const double dl : {0.5, 0.25, 0.125, 0.0625, 0.03125}) {
        const std::vector<double> v = rule_sums(s, s.columns(), dl, shift, 0, nullptr, GetParam());
        const std::vector<double> scalar = rule_sums(s, s.columns(), dl, shift, 1, nullptr, {});
        ASSERT_EQ(v.size(), s.columns() * s.rows());
        int wrong = 0;
        for (std::size_t i = 0; i < s.columns(); ++i) {
          for (std::size_t j = 0; j < s.rows(); ++j) {
            const std::size_t at = i * s.rows() + j;
            const double want =
                on_the_bar(s.xs[i], s.ys[j], s.x0, s.y0, s.l)
                    ? 0.0
                    : one_point::rule_sum(dl, shift, s.xs[i], s.ys[j], s.x0, s.y0, s.l);
            if ((!(std::fabs(v[at] - want) <= 1e-13 * want) || !same_bits(v[at], scalar[at])) &&
                ++wrong <= 3)
              ADD_FAILURE() << "l=" << s.l << " shift " << shift << " dl " << dl << ": (" << s.xs[i]
                            << "," << s.ys[j] << ") gives " << v[at] << ", not " << want;
          }
        }
        EXPECT_EQ(wrong, 0) << "l=" << s.l << " shift " << shift << " dl " << dl;
      }
}

INSTANTIATE_TEST_SUITE_P(DoubleSums, EveryWidth, ::testing::ValuesIn(widths_here()), test_name);

// The table's rows from the halving lengths: the midpoint rows are the rule
// sums to the bit, the left rows (from the rows before and their midpoints)
// the rule sums to a few roundings; bars whose last midpoint at a length lies
// past their end (7.2 at 0.5, 7.3 at 0.25) and whose every midpoint is an
// element of the next length (20), on the grid and off it.
TEST(DoubleSums, HalvingRowsAreTheRuleSums) {
  Scan apart = scan_of({7.2f, 39, 19});
  for (float& x : apart.xs) x = float(double(x) * 1.5);
  for (const Scan& s :
       {scan_of({20, 39, 19}), scan_of({7.3f, 39, 19}), scan_of({7.2f, 39, 19}), apart}) {
    std::vector<std::pair<double, double>> order;
    const bool whole = halving_rule_sums(
        s, s.columns(), 0.5, 5, [&](double shift, double dl, const std::vector<double>& v) {
          order.emplace_back(shift, dl);
          const std::vector<double> want = rule_sums(s, s.columns(), dl, shift);
          ASSERT_EQ(v.size(), want.size());
          int wrong = 0;
          for (std::size_t at = 0; at < v.size(); ++at)
            if ((shift == 0 ? !(std::fabs(v[at] - want[at]) <= 1e-14 * want[at])
                            : !same_bits(v[at], want[at])) &&
                ++wrong <= 3)
              ADD_FAILURE() << "l=" << s.l << " shift " << shift << " dl " << dl << ": " << v[at]
                            << ", not " << want[at];
          EXPECT_EQ(wrong, 0) << "l=" << s.l << " shift " << shift << " dl " << dl;
        });
    EXPECT_TRUE(whole);
    const std::vector<std::pair<double, double>> rows = {
        {0, 0.5},   {0, 0.25},   {0, 0.125},   {0, 0.0625},   {0, 0.03125},
        {0.5, 0.5}, {0.5, 0.25}, {0.5, 0.125}, {0.5, 0.0625}, {0.5, 0.03125}};
    EXPECT_EQ(order, rows) << "l=" << s.l;
  }
}

TEST(DoubleSums, RuleSumsStopWhenAsked) {
  const Scan s = scan_of({20, 39, 19});
  const std::atomic<bool> stop{true};
  EXPECT_TRUE(rule_sums(s, s.columns(), 0.5, 0, 0, &stop).empty());
  int rows = 0;
  EXPECT_FALSE(halving_rule_sums(
      s, s.columns(), 0.5, 5, [&](double, double, const std::vector<double>&) { ++rows; }, 0,
      &stop));
  EXPECT_EQ(rows, 0);
}

// The field model's exact potential, to the bit, on the bar's row and off
// it (where rows at equal distances share one), so that the probe, the CSV
// and the comparison agree; shared by whoever asks, computed once.
TEST(DoubleSums, ExactPotentialsAreTheOnePointOnes) {
  std::vector<Scan> scans;
  for (const Case& c : {Case{300, 319, 199}, Case{101, 319, 199}, Case{0, 319, 199},
                        Case{2.5f, 31, 8}, Case{1e6f, 319, 199}, Case{0.01f, 319, 199}})
    scans.push_back(scan_of(c));
  // Rows a third of a metre apart, none of them a whole float away from
  // another, about an axis on one of them.
  Scan thirds = scan_of(Case{2.5f, 31, 8});
  thirds.ys.clear();
  for (int k = 1; k < 24; ++k) thirds.ys.push_back(float(k) / 3.0f);
  thirds.y0 = 4;
  scans.push_back(thirds);
  for (const Scan& s : scans) {
    SCOPED_TRACE("l=" + std::to_string(s.l));
    const ExactPotentials shared(s);
    std::vector<const std::vector<double>*> seen(4);
    {
      std::vector<std::thread> readers;
      for (auto& p : seen) readers.emplace_back([&] { p = &shared.values(); });
      for (auto& r : readers) r.join();
    }
    const std::vector<double>& e = *seen[0];
    for (const auto* p : seen) EXPECT_EQ(p, &e);
    ASSERT_EQ(e.size(), s.columns() * s.rows());
    EXPECT_EQ(exact_potentials(s, 5), std::vector<double>(e.begin(), e.begin() + 5 * s.rows()));
    int wrong = 0;
    for (std::size_t i = 0; i < s.columns(); ++i) {
      for (std::size_t j = 0; j < s.rows(); ++j) {
        const double want = exact_potential(s.xs[i], s.ys[j], s.x0, s.y0, s.l);
        const double got = e[i * s.rows() + j];
        if (!same_bits(got, want) && ++wrong <= 3)
          ADD_FAILURE() << "(" << s.xs[i] << "," << s.ys[j] << ") gives " << got << ", not "
                        << want;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The program's float sum stays within float rounding of its sum in double,
// and its error splits into the two parts exactly.
TEST(DoubleSums, TheFloatSumIsTheDoubleSumRounded) {
  for (const float l : {300.0f, 101.0f, 100.3f, 7.0f}) {
    const Scan s = scan_of({l, 319, 199});
    const std::vector<double> in_double = sums_in_double(s, s.columns());
    const std::vector<double> exact = exact_potentials(s, s.columns());
    for (std::size_t at = 0; at < in_double.size(); ++at) {
      const std::size_t i = at / s.rows(), j = at % s.rows();
      if (s.ys[j] == s.y0) continue;
      const double v = potencial(s.xs[i], s.ys[j], s.x0, s.y0, l);
      ASSERT_NEAR(v, in_double[at], 1e-5 * in_double[at]) << "l=" << l << " at " << at;
      const double discretisation = in_double[at] - exact[at], rounding = v - in_double[at];
      ASSERT_NEAR(discretisation + rounding, v - exact[at], 1e-9 * exact[at]) << at;
    }
  }
}

using halfway::by_division;
using halfway::by_reciprocal;
using halfway::Term;
using halfway::terms_at_halfway_points;
using halfway::terms_two_units_from_halfway_points;

TEST(Column, SumsAtHalfwayPointsRoundAsWithTheDivision) {
  const std::vector<Term> at = terms_at_halfway_points();
  const std::vector<Term> two_units = terms_two_units_from_halfway_points();
  // The cases are what they say: without the check, some would round the
  // other way (every one of the second kind does).
  int differ = 0;
  for (const Term& t : at)
    differ += !same_bits(by_division(t.q, t.r, t.v), by_reciprocal(t.q, t.r, t.v));
  ASSERT_GT(differ, 100) << "of " << at.size();
  ASSERT_GT(two_units.size(), 100u);
  for (const Term& t : two_units)
    ASSERT_FALSE(same_bits(by_division(t.q, t.r, t.v), by_reciprocal(t.q, t.r, t.v)));

  // Sums of eight lanes at a time, each term with the same charge factor.
  for (const Kernel k : kernels_here())
    for (const std::vector<Term>* terms : {&at, &two_units}) {
      int wrong = 0;
      for (const Term& t : *terms) {
        double r[8], v[8];
        for (int i = 0; i < 8; ++i) {
          r[i] = t.r;
          v[i] = t.v;
        }
        add_term(k, t.q, r, 8, v);
        const double want = by_division(t.q, t.r, t.v);
        if (!same_bits(v[0], want) && ++wrong <= 3)
          ADD_FAILURE() << kernel_name(k) << ": " << t.q << " / " << t.r << " + " << t.v
                        << " gives " << v[0] << ", not " << want;
      }
      EXPECT_EQ(wrong, 0) << kernel_name(k) << (terms == &at ? "" : ", two units away");
    }
}

// One lane of neighbouring columns near a halfway point, the others far
// from any (halfway::wrong_lanes).
TEST(Column, EachLaneOfNeighbouringColumnsRoundsAsWithTheDivision) {
  std::vector<Term> terms = terms_at_halfway_points();
  const std::vector<Term> two_units = terms_two_units_from_halfway_points();
  terms.insert(terms.end(), two_units.begin(), two_units.end());
  for (const Kernel k : kernels_here())
    for (const int columns : {1, 2, 3, 4, 7, 8, 12, 15, 16, 24, 31}) {
      std::string wrong;
      EXPECT_EQ(halfway::wrong_lanes(k, terms, columns, wrong), 0)
          << kernel_name(k) << ", " << columns << " columns" << wrong;
    }
}

// With the potentials, and with colours alone (no potentials then); the
// potentials are still there to read once the pool is gone.
TEST(Column, ColumnPoolHandsOverTheSameColumnsInOrder) {
  for (const Case& c : {Case{250.5f, 319, 199}, Case{1000, 63, 41}}) {
    const Scan s = scan_of(c);
    const std::size_t rows = s.ys.size();
    for (const bool potentials : {true, false}) {
      std::shared_ptr<const float[]> v;
      {
        ColumnPool ahead(s, potentials, 3);
        v = ahead.potentials();
        ASSERT_EQ(v != nullptr, potentials);
        std::vector<std::int16_t> cor(rows);
        for (std::size_t i = 0; i < s.xs.size(); ++i) {
          for (std::size_t j = 0; j < rows; ++j)
            cor[j] = cor_do_potencial(potencial(s.xs[i], s.ys[j], s.x0, s.y0, c.l));
          const std::int16_t* got = ahead.column(i, std::chrono::minutes(1));
          ASSERT_NE(got, nullptr);
          ASSERT_EQ(std::vector<std::int16_t>(got, got + rows), cor)
              << "l=" << c.l << " column " << i << (potentials ? "" : ", colours alone");
        }
      }
      if (!potentials) continue;
      for (std::size_t i = 0; i < s.xs.size(); ++i)
        for (std::size_t j = 0; j < rows; ++j)
          ASSERT_EQ(v[i * rows + j], potencial(s.xs[i], s.ys[j], s.x0, s.y0, c.l)) << i;
    }
  }
}

// Leaves this process no address space for a thread's stack (nor much for
// anything else); false when it cannot.
bool no_room_for_threads() {
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlimit limit{rlim_t(pages) * 4096 + (4 << 20), RLIM_INFINITY};
  return pages != 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}

// With no thread to be had, the caller's own thread gives every column.
// Returns the exit status for the process that runs it: 0 when every column
// came, and right.
int columns_without_threads(const Case& c) {
  const Scan s = scan_of(c);
  if (!no_room_for_threads()) return 3;
  ColumnPool ahead(s, true, 3);
  if (ahead.threads() != 0) return 2;  // the limit let a thread start
  // A task, and work shared, are done by the thread that asks.
  Task<std::thread::id> task([] { return std::this_thread::get_id(); });
  if (task.get() != std::this_thread::get_id()) return 8;
  std::vector<std::thread::id> by(20);
  share(by.size(), 4, [&](std::size_t u) { by[u] = std::this_thread::get_id(); });
  if (std::count(by.begin(), by.end(), std::this_thread::get_id()) != 20) return 9;
  for (std::size_t i = 0; i < s.xs.size(); ++i) {
    const std::int16_t* got = ahead.column(i, std::chrono::seconds(0));
    if (!got) return 4;
    for (std::size_t j = 0; j < s.ys.size(); ++j)
      if (got[j] != cor_do_potencial(potencial(s.xs[i], s.ys[j], s.x0, s.y0, c.l))) return 5;
  }
  return 0;
}

// With no thread to be had, the caller's go_on is asked while its thread
// computes a long column (a tenth of a second or so), and an answer no
// stops it there; asked for again, the column comes whole and right.
int column_stopped_without_threads() {
  const Case c{4e6f, 31, 8};
  const Scan s = scan_of(c);
  std::vector<std::int16_t> want;
  for (float yp : s.ys) want.push_back(cor_do_potencial(potencial(s.xs[0], yp, s.x0, s.y0, c.l)));
  if (!no_room_for_threads()) return 3;
  ColumnPool ahead(s, true, 3);
  if (ahead.threads() != 0) return 2;
  int asked = 0;
  const GoOn stop{[](void* n) { return ++*static_cast<int*>(n) < 0; }, &asked};
  if (ahead.column(0, std::chrono::seconds(0), stop)) return 4;  // not stopped within it
  if (asked != 1) return 5;
  const std::int16_t* got = ahead.column(0, std::chrono::seconds(0));
  if (!got) return 6;
  return std::equal(want.begin(), want.end(), got) ? 0 : 7;
}

TEST(Column, ColumnPoolWithoutThreadsStillGivesEveryColumn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need far more address space than the limit leaves";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with no threads yet
  EXPECT_EXIT(std::_Exit(columns_without_threads({12, 31, 8})), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(column_stopped_without_threads()), ::testing::ExitedWithCode(0), "");
}

// What f() gives on each of n threads of the pool at once, by thread;
// nothing when n of them would not come within a minute.
template <class F>
std::optional<std::map<std::thread::id, std::invoke_result_t<F>>> on_pool_threads(unsigned n, F f) {
  struct Seen final : Job {
    Seen(unsigned n, F& f) : n(n), f(f) {}
    void work() override {
      auto value = f();
      std::lock_guard lock(mutex);
      seen.emplace(std::this_thread::get_id(), std::move(value));
      changed.notify_all();
    }
    bool taken() const override {
      std::lock_guard lock(mutex);
      return seen.size() >= n;
    }
    const unsigned n;
    F& f;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::thread::id, std::invoke_result_t<F>> seen;
  } job(n, f);
  if (ThreadPool::get().add(job, n) != n) return std::nullopt;
  bool all;
  {
    std::unique_lock lock(job.mutex);
    all = job.changed.wait_for(lock, std::chrono::minutes(1), [&] { return job.seen.size() >= n; });
  }
  ThreadPool::get().remove(job);
  if (!all) return std::nullopt;
  return job.seen;
}

#if defined(__x86_64__)
// The pool's threads start in the default floating-point environment
// (rounding to nearest, no flush to zero, no denormals read as zero), on
// which the kernels' sums depend, even when the thread that first wants
// them has set another. Returns the exit status for the process that runs
// it: 0 when three threads of the pool all had the default.
int pool_threads_in_default_environment() {
  constexpr unsigned kDefault = 0x1f80, kFlags = 0x3f, kDenormalsAreZero = 0x40;
  _mm_setcsr(_MM_MASK_MASK | _MM_ROUND_TOWARD_ZERO | _MM_FLUSH_ZERO_ON | kDenormalsAreZero);
  const auto csr = on_pool_threads(3, [] { return _mm_getcsr(); });
  if (!csr) return 3;
  for (const auto& [thread, value] : *csr)
    if ((value & ~kFlags) != kDefault) return 4;
  return 0;
}

TEST(Column, PoolThreadsRoundToNearestWithoutFlushingToZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with no threads yet
  EXPECT_EXIT(std::_Exit(pool_threads_in_default_environment()), ::testing::ExitedWithCode(0), "");
}
#endif

// Every thread the program computes on has the asynchronous signals
// blocked, so that their handlers run on the main thread.
TEST(Column, PoolThreadsHaveTheAsynchronousSignalsBlocked) {
  const auto blocked = on_pool_threads(3, [] {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) &&
           sigismember(&mask, SIGWINCH) && sigismember(&mask, SIGCHLD);
  });
  ASSERT_TRUE(blocked);
  for (const auto& [thread, all] : *blocked) EXPECT_TRUE(all);
}

// Units shared by the calling thread and the pool's: each done once, all of
// them done when share returns.
TEST(Column, SharedUnitsAreEachDoneOnceBeforeTheShareReturns) {
  for (const unsigned threads : {1u, 4u, 0u}) {
    constexpr std::size_t kUnits = 5000;
    std::vector<std::atomic<int>> done(kUnits);
    std::mutex mutex;
    std::map<std::thread::id, int> by;
    share(kUnits, threads, [&](std::size_t u) {
      done[u].fetch_add(1);
      std::lock_guard lock(mutex);
      ++by[std::this_thread::get_id()];
    });
    for (std::size_t u = 0; u < kUnits; ++u) ASSERT_EQ(done[u].load(), 1) << u;
    EXPECT_LE(by.size(), threads ? threads : usable_cores());
    if (threads == 1) {
      EXPECT_EQ(by.begin()->first, std::this_thread::get_id());
    }
  }
}

// A task gives its result, or what it threw, to whoever gets it.
TEST(Column, ATaskGivesItsResultOrWhatItThrew) {
  Task<std::vector<int>> gives([] { return std::vector<int>(1000, 7); });
  Task<int> throws([]() -> int { throw std::runtime_error("no room"); });
  EXPECT_TRUE(gives.valid());
  EXPECT_EQ(gives.get(), std::vector<int>(1000, 7));
  EXPECT_FALSE(gives.valid());
  EXPECT_THROW(throws.get(), std::runtime_error);
  // Dropped before anyone gets it: taken back, whether begun or not.
  for (int i = 0; i < 100; ++i) Task<int> dropped([] { return 1; });
}

TEST(Column, AbandonsWorkAheadPromptly) {
  // Minutes of work on two threads; dropping it must not wait for it. The
  // bound only tells a pool that waits from one that does not, on however
  // busy a machine: a unit of work is a few milliseconds.
  const Case c{3e6f, 319, 199};
  const Scan s = scan_of(c);
  const auto start = std::chrono::steady_clock::now();
  { ColumnPool ahead(s, true, 2); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  std::vector<float> v(s.ys.size());
  const GoOn stop_now{[](void*) { return false; }, nullptr};
  const ColumnEvaluator evaluator(s);
  EXPECT_FALSE(evaluator.run(0, 1, 0, evaluator.blocks(), v.data(), stop_now));
}

}  // namespace
