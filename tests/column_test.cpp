// The column evaluator against the straightforward pair, at every pixel of
// whole pictures, on screens of several sizes.
#include "column.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "columns_ahead.hpp"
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

// Whole pictures column by column, and in groups of neighbouring columns
// that share their square roots (with a last group that is shorter).
TEST(Column, SamePotentialAsTheReferenceAtEveryPixel) {
  for (const Case& c : kCases) {
    const Scan s(c);
    std::vector<float> reference;
    for (float xp : s.xs)
      for (float yp : s.ys) reference.push_back(potencial(xp, yp, s.x0, s.y0, c.l));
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
            if (std::memcmp(&got, &want, sizeof want) != 0 && ++wrong <= 3)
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

TEST(Column, ColumnsAheadHandsOverTheSameColumnsInOrder) {
  const Case c{250.5f, 319, 199};
  const Scan s(c);
  ColumnsAhead ahead(s.xs, s.ys, s.x0, s.y0, c.l, 3);
  std::vector<std::int16_t> cor(s.ys.size());
  for (std::size_t i = 0; i < s.xs.size(); ++i) {
    for (std::size_t j = 0; j < s.ys.size(); ++j)
      cor[j] = cor_do_potencial(potencial(s.xs[i], s.ys[j], s.x0, s.y0, c.l));
    const std::int16_t* got = ahead.column(i, std::chrono::minutes(1));
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(std::vector<std::int16_t>(got, got + s.ys.size()), cor) << "column " << i;
    for (std::size_t j = 0; j < s.ys.size(); ++j)
      ASSERT_EQ(ahead.potentials(i)[j], potencial(s.xs[i], s.ys[j], s.x0, s.y0, c.l)) << i;
  }
}

TEST(Column, AbandonsWorkAheadPromptly) {
  // Minutes of work; dropping it after the first column must not wait.
  const Case c{3e6f, 319, 199};
  const Scan s(c);
  const auto start = std::chrono::steady_clock::now();
  { ColumnsAhead ahead(s.xs, s.ys, s.x0, s.y0, c.l, 2); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::vector<float> v(s.ys.size());
  const GoOn stop_now{[](void*) { return false; }, nullptr};
  EXPECT_FALSE(potenciais_das_colunas(s.xs.data(), 1, s.ys.data(), int(s.ys.size()), s.x0, s.y0,
                                      c.l, v.data(), stop_now));
}

}  // namespace
