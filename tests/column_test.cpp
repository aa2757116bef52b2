// The column evaluator against the straightforward pair, at every pixel of
// whole pictures, on screens of several sizes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "column_evaluator.hpp"
#include "column_pool.hpp"
#include "field.hpp"

namespace {

struct Case {
  float l;
  int maxx, maxy;  // largest screen coordinates
};

// The bar and the scan's points, placed as the program places them.
struct Scan {
  explicit Scan(const Case& c) : x0(x0_da_barra(c.maxx, c.l)), y0(y0_da_barra(c.maxy)) {
    for (float x = 1; x < float(c.maxx); x = float(1.0 + double(x))) xs.push_back(x);
    for (float y = 1; y < float(c.maxy); y = float(1.0 + double(y))) ys.push_back(y);
  }
  float x0, y0;
  std::vector<float> xs, ys;
};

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
    const Scan s(c);
    const std::vector<float> reference = reference_of(c, s);
    for (std::size_t group : {std::size_t(1), std::size_t(7), s.xs.size()}) {
      std::vector<float> v(group * s.ys.size());
      int wrong = 0;
      for (std::size_t first = 0; first < s.xs.size(); first += group) {
        const std::size_t count = std::min(group, s.xs.size() - first);
        ASSERT_TRUE(potenciais_das_colunas(s.xs.data() + first, int(count), s.ys.data(),
                                           int(s.ys.size()), s.x0, s.y0, c.l, v.data()));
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

// The same on every kernel this processor runs, in groups of 7 columns and
// as the threads share a picture: groups of 40 columns, one block of rows at
// a time; each group on its own, and with the picture's roots shared by
// all of them, the groups taken from the right.
class EveryKernel : public ::testing::TestWithParam<Kernel> {};

TEST_P(EveryKernel, SamePotentialAsTheReferenceAtEveryPixel) {
  const Kernel k = GetParam();
  for (const Case& c : kCases) {
    const Scan s(c);
    const std::vector<float> reference = reference_of(c, s);
    ColumnEvaluator evaluator(s.ys.data(), int(s.ys.size()), s.y0, k);
    for (const bool shared : {false, true})
      for (const std::size_t group : {7, 40}) {
        if (shared && group == 7) evaluator.share_roots(s.xs.data(), int(s.xs.size()), s.x0, c.l);
        const int blocks = group == 40 ? 1 : evaluator.blocks();
        std::vector<float> v(group * s.ys.size());
        int wrong = 0;
        const std::size_t groups = (s.xs.size() + group - 1) / group;
        for (std::size_t g = 0; g < groups; ++g) {
          const std::size_t first = (shared ? groups - 1 - g : g) * group;
          const std::size_t count = std::min(group, s.xs.size() - first);
          for (int b = 0; b < evaluator.blocks(); b += blocks)
            ASSERT_TRUE(shared ? evaluator.run_columns(int(first), int(count), b, blocks, v.data())
                               : evaluator.run(s.xs.data() + first, int(count), s.x0, c.l, b,
                                               blocks, v.data()));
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
    const Scan s(c);
    const std::vector<float> reference = reference_of(c, s);
    ColumnEvaluator evaluator(s.ys.data(), int(s.ys.size()), s.y0, GetParam());
    evaluator.colours_only();
    for (const bool shared : {false, true}) {
      if (shared) evaluator.share_roots(s.xs.data(), int(s.xs.size()), s.x0, c.l);
      // Groups of a few columns, as the threads take them: each group's
      // blocks stop on their own.
      std::vector<float> v(s.xs.size() * s.ys.size());
      for (std::size_t first = 0; first < s.xs.size(); first += 8) {
        const int count = int(std::min<std::size_t>(8, s.xs.size() - first));
        float* const out = v.data() + first * s.ys.size();
        if (shared)
          for (int b = 0; b < evaluator.blocks(); ++b)
            ASSERT_TRUE(evaluator.run_columns(int(first), count, b, 1, out));
        else
          ASSERT_TRUE(
              evaluator.run(s.xs.data() + first, count, s.x0, c.l, 0, evaluator.blocks(), out));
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

// A term q / r added to v as the straightforward sum adds it, and as the sum
// without a division does: q * (1 / r) + v with one rounding.
double by_division(double q, double r, double v) { return double(float(q / r + v)); }
double by_reciprocal(double q, double r, double v) { return double(float(std::fma(q, 1 / r, v))); }

struct Term {
  double q, r, v;
};

// Terms whose exact sum q / r + v is a point halfway between two floats, or
// the double next to one, with r a float and v zero or a power of two well
// below the sum: the sums with and without the division then differ by a
// unit in the last place at most, on either side of the halfway point.
std::vector<Term> terms_at_halfway_points() {
  std::vector<Term> terms;
  std::uint32_t seed = 2000;
  for (int t = 0; t < 3000; ++t) {
    seed = seed * 1664525u + 1013904223u;
    const float f = std::ldexp(1.0f + float(seed >> 9) * 0x1p-23f, int(seed % 40) - 20);
    const double halfway = double(f) + std::ldexp(1.0, std::ilogb(f) - 24);
    seed = seed * 1664525u + 1013904223u;
    const float r = std::ldexp(1.0f + float(seed >> 9) * 0x1p-23f, int(seed % 20));
    for (double v : {0.0, std::ldexp(1.0, std::ilogb(f) - 3 - int(seed % 8))})
      for (double sum : {std::nextafter(halfway, 0.0), halfway, std::nextafter(halfway, 1e30)}) {
        const double q = (sum - v) * double(r);  // exact: 26 bits times 24
        if (q / double(r) + v == sum) terms.push_back({q, double(r), v});
      }
  }
  return terms;
}

TEST(Column, SumsAtHalfwayPointsRoundAsWithTheDivision) {
  const std::vector<Term> terms = terms_at_halfway_points();
  // The cases are what they say: without the check, some would round the
  // other way.
  int differ = 0;
  for (const Term& t : terms)
    differ += !same_bits(by_division(t.q, t.r, t.v), by_reciprocal(t.q, t.r, t.v));
  ASSERT_GT(differ, 100) << "of " << terms.size();

  // Sums of eight lanes at a time, each term with the same charge factor.
  for (const Kernel k : kernels_here()) {
    int wrong = 0;
    for (const Term& t : terms) {
      double r[8], v[8];
      for (int i = 0; i < 8; ++i) {
        r[i] = t.r;
        v[i] = t.v;
      }
      add_term(k, t.q, r, 8, v);
      const double want = by_division(t.q, t.r, t.v);
      if (!same_bits(v[0], want) && ++wrong <= 3)
        ADD_FAILURE() << kernel_name(k) << ": " << t.q << " / " << t.r << " + " << t.v << " gives "
                      << v[0] << ", not " << want;
    }
    EXPECT_EQ(wrong, 0) << kernel_name(k);
  }
}

// With the potentials, and with colours alone (no potentials then).
TEST(Column, ColumnPoolHandsOverTheSameColumnsInOrder) {
  for (const Case& c : {Case{250.5f, 319, 199}, Case{1000, 63, 41}}) {
    const Scan s(c);
    for (const bool potentials : {true, false}) {
      ColumnPool ahead(s.xs, s.ys, s.x0, s.y0, c.l, potentials, 3);
      std::vector<std::int16_t> cor(s.ys.size());
      for (std::size_t i = 0; i < s.xs.size(); ++i) {
        for (std::size_t j = 0; j < s.ys.size(); ++j)
          cor[j] = cor_do_potencial(potencial(s.xs[i], s.ys[j], s.x0, s.y0, c.l));
        const std::int16_t* got = ahead.column(i, std::chrono::minutes(1));
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(std::vector<std::int16_t>(got, got + s.ys.size()), cor)
            << "l=" << c.l << " column " << i << (potentials ? "" : ", colours alone");
        if (!potentials) {
          ASSERT_EQ(ahead.potentials(i), nullptr);
          continue;
        }
        for (std::size_t j = 0; j < s.ys.size(); ++j)
          ASSERT_EQ(ahead.potentials(i)[j], potencial(s.xs[i], s.ys[j], s.x0, s.y0, c.l)) << i;
      }
    }
  }
}

// With no thread to be had (no address space left for a thread's stack),
// the caller's own thread gives every column. Returns the exit status for
// the process that runs it: 0 when every column came, and right.
int columns_without_threads(const Case& c) {
  const Scan s(c);
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlimit limit{rlim_t(pages) * 4096 + (4 << 20), RLIM_INFINITY};
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  ColumnPool ahead(s.xs, s.ys, s.x0, s.y0, c.l, true, 3);
  if (ahead.threads() != 0) return 2;  // the limit let a thread start
  for (std::size_t i = 0; i < s.xs.size(); ++i) {
    const std::int16_t* got = ahead.column(i, std::chrono::seconds(0));
    if (!got) return 4;
    for (std::size_t j = 0; j < s.ys.size(); ++j)
      if (got[j] != cor_do_potencial(potencial(s.xs[i], s.ys[j], s.x0, s.y0, c.l))) return 5;
  }
  return 0;
}

TEST(Column, ColumnPoolWithoutThreadsStillGivesEveryColumn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs far more address space than the limit leaves";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with no threads yet
  EXPECT_EXIT(std::_Exit(columns_without_threads({12, 31, 8})), ::testing::ExitedWithCode(0), "");
}

TEST(Column, AbandonsWorkAheadPromptly) {
  // Minutes of work; dropping it after the first column must not wait.
  const Case c{3e6f, 319, 199};
  const Scan s(c);
  const auto start = std::chrono::steady_clock::now();
  { ColumnPool ahead(s.xs, s.ys, s.x0, s.y0, c.l, true, 2); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::vector<float> v(s.ys.size());
  const GoOn stop_now{[](void*) { return false; }, nullptr};
  EXPECT_FALSE(potenciais_das_colunas(s.xs.data(), 1, s.ys.data(), int(s.ys.size()), s.x0, s.y0,
                                      c.l, v.data(), stop_now));
}

}  // namespace
