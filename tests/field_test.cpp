// The field model against the reference values of the design, on the
// 320 x 200 screen: the bar is centred on column 159, its axis on field row 99
// (screen row 100), and screen pixel (c, r) is the field point (c, 199 - r).
#include "field.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

struct Bar {
  float x0, y0, l;
};

Bar centred(float l) { return {x0_da_barra(319, l), y0_da_barra(199), l}; }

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
      float(double(campo::k) * double(campo::ce) * double(campo::dl) * double(campo::Vmax));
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
               {471.0f, 1}, {119999.99f, 254}, {campo::Vmax, 255}, {5e6f, 255}, {inf, 255}};
  for (const Case& c : cases) EXPECT_EQ(cor_do_potencial(c.v), c.cor) << "v=" << c.v;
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

}  // namespace
