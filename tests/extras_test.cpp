// The probe's line, the comparison with the exact potential and the CSV, on
// pictures scanned as the program scans them (the 320 x 200 screen: columns
// 1 to 318, field rows 1 to 198, screen row 199 - yp).
#include "extras.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "field.hpp"
#include "platform.hpp"

namespace {

std::vector<float> range(float first, float last) {
  std::vector<float> v;
  for (float x = first; x <= last; x += 1) v.push_back(x);
  return v;
}

struct Scan {
  std::vector<float> xs = range(1, 318), ys = range(1, 198);
  float l, x0, y0 = 99;
};

Scan centred(float l) { return {.l = l, .x0 = bar_x0(319, l)}; }

// The picture with its first `columns` columns drawn, each pixel's potential
// given by v(xp, yp).
template <class V>
std::unique_ptr<extras::Picture> drawn(const Scan& s, std::size_t columns, bool keep, V v) {
  auto p = std::make_unique<extras::Picture>(s.xs, s.ys, s.x0, s.y0, s.l, 199, keep);
  std::vector<float> column(s.ys.size());
  for (std::size_t i = 0; i < columns; ++i) {
    for (std::size_t j = 0; j < s.ys.size(); ++j) column[j] = v(s.xs[i], s.ys[j]);
    p->drawn(i, column.data());
  }
  return p;
}

std::unique_ptr<extras::Picture> drawn(const Scan& s, std::size_t columns = 318, bool keep = true) {
  return drawn(s, columns, keep,
               [&](float xp, float yp) { return potencial(xp, yp, s.x0, s.y0, s.l); });
}

// The probe computes its own values; what was kept does not matter to it.
float nothing(float, float) { return 0; }

std::string volts(double v) {
  char s[64];
  std::snprintf(s, sizeof s, "%.0f", v);
  return s;
}

TEST(Probe, DescribesThePixelWithTheFieldModelsValues) {
  struct Case {
    float l;
    int x, y;
    std::string place;  // along and off the bar
  } cases[] = {
      {300, 150, 80, "141 m along, 20 m off the bar"},
      {300, 150, 120, "141 m along, 20 m off the bar"},  // below the bar
      {300, 5, 100, "-4 m along, 0 m off the bar"},      // on its line, left of it
      {300, 310, 100, "301 m along, 0 m off the bar"},   // just past the charged end
      {101, 200, 1, "91.5 m along, 99 m off the bar"},   // an odd length's half pixel
      {100, 1, 198, "-108 m along, 98 m off the bar"},
  };
  for (const Case& c : cases) {
    const Scan s = centred(c.l);
    const float xp = float(c.x), yp = float(199 - c.y);
    const float v = potencial(xp, yp, s.x0, s.y0, s.l);
    const double e = exact_potential(xp, yp, s.x0, s.y0, s.l);
    const std::string line = drawn(s, 318, false, nothing)->describe(c.x, c.y);
    SCOPED_TRACE(line);
    const std::string head = "x=" + std::to_string(c.x) + " y=" + std::to_string(c.y) + " | " +
                             c.place + " | V=" + volts(v) + " V, exact=" + volts(e) + " V (";
    EXPECT_EQ(line.substr(0, head.size()), head);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(\(([-+0-9.e]+) %\) \| cor=(\d+)$)")));
    EXPECT_NEAR(std::stod(m[1]), (v - e) / e * 100, 0.01 * std::fabs((v - e) / e * 100));
    EXPECT_EQ(std::stoi(m[2]), cor_do_potencial(v));
  }
}

TEST(Probe, SaysWhenThereIsNoValueToShow) {
  const Scan s = centred(100);
  const auto p = drawn(s, 10, false, nothing);  // columns 1 to 10 drawn
  struct Case {
    int x, y;
    std::string line;
  } cases[] = {
      {0, 50, "x=0 y=50 | not drawn"},      // the undrawn edges of the screen
      {319, 50, "x=319 y=50 | not drawn"},  //
      {5, 0, "x=5 y=0 | not drawn"},        //
      {5, 199, "x=5 y=199 | not drawn"},    //
      {11, 50, "x=11 y=50 | not drawn"},    // not drawn yet
      {-3, 500, "x=-3 y=500 | not drawn"},  // nowhere on the screen
  };
  for (const Case& c : cases) EXPECT_EQ(p->describe(c.x, c.y), c.line);
  // On the bar itself the exact potential has no finite value.
  const std::string on = drawn(s)->describe(150, 100);
  EXPECT_NE(on.find("| V=" + volts(potencial(150, 99, s.x0, s.y0, s.l)) +
                    " V, exact=infinite (on the bar) | cor=255"),
            std::string::npos)
      << on;
}

TEST(Comparison, MeanAndMaxOfTheRelativeDifferenceOffTheBarsRow) {
  // Potentials 2 % below the exact ones, 10 % at one pixel, nonsense on the
  // bar's row (which does not count): the figures come out of what was drawn.
  const Scan s = centred(300);
  auto v = [&](float xp, float yp) {
    if (yp == s.y0) return -1.0f;
    const double e = exact_potential(xp, yp, s.x0, s.y0, s.l);
    return float(e * (xp == 40 && yp == 150 ? 0.9 : 0.98));
  };
  const extras::Comparison c = drawn(s, 200, true, v)->compare();
  // What it must be, pixel by pixel.
  double sum = 0;
  std::size_t n = 0, other = 0;
  for (std::size_t i = 0; i < 200; ++i) {
    for (float yp : s.ys) {
      if (yp == s.y0) continue;
      const double e = exact_potential(s.xs[i], yp, s.x0, s.y0, s.l);
      sum += std::fabs(v(s.xs[i], yp) - e) / e * 100;
      other += cor_do_potencial(v(s.xs[i], yp)) != cor_do_potencial(float(e));
      ++n;
    }
  }
  EXPECT_EQ(c.pixels, 200u * 197u);
  EXPECT_EQ(c.compared, c.pixels);
  EXPECT_NEAR(c.mean, sum / double(n), 1e-9);
  EXPECT_NEAR(c.mean, 2.0 + 8.0 / double(n), 1e-4);
  EXPECT_NEAR(c.max, 10.0, 1e-4);
  EXPECT_EQ(c.max_x, 40);
  EXPECT_EQ(c.max_y, 49);
  EXPECT_EQ(c.other_index, other);
  EXPECT_GT(c.other_index, 0u);

  const std::string text = extras::comparison_text(c);
  EXPECT_NE(text.find("\nmean |V - exact| / exact: 2 %\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nmax |V - exact| / exact: 10 % at x=40 y=49\n"), std::string::npos) << text;
}

TEST(Comparison, ABarWithNoChargeOrNothingDrawnHasNothingToCompare) {
  for (const auto& [l, columns] : {std::pair{0.0f, 318}, {-4.0f, 318}, {300.0f, 0}}) {
    const extras::Comparison c = drawn(centred(l), std::size_t(columns))->compare();
    EXPECT_EQ(c.compared, 0u) << l;
    EXPECT_EQ(extras::comparison_text(c).find("mean"), std::string::npos);
  }
}

// The layer may call the run's probe and CSV after the run is gone (a page's
// probe describes the last picture after main has returned): the callbacks
// keep the picture they describe.
TEST(Run, TheLayersCallbacksOutliveTheRun) {
  Options options;
  options.csv = "map.csv";
  cg::Hooks hooks;
  const Scan s = centred(100);
  {
    extras::Run run(options);
    hooks = run.hooks();
    EXPECT_EQ(hooks.describe(1, 50), "") << "no picture yet";
    EXPECT_TRUE(run.scan(s.xs, s.ys, s.x0, s.y0, s.l, 199)) << "the CSV wants the potentials";
    std::vector<float> column(s.ys.size());
    for (std::size_t j = 0; j < s.ys.size(); ++j)
      column[j] = potencial(s.xs[0], s.ys[j], s.x0, s.y0, s.l);
    run.drawn(0, column.data());
  }
  const std::string drawn = "x=1 y=50 | -108 m along, 50 m off the bar | V=";
  EXPECT_EQ(hooks.describe(1, 50).substr(0, drawn.size()), drawn);
  EXPECT_EQ(hooks.describe(2, 50), "x=2 y=50 | not drawn");
  ASSERT_EQ(hooks.files.size(), 1u);
  const std::string csv = hooks.files[0].contents();
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 198);
}

// The palette shows black at three places of the colour scale; the legend's
// note names each with the potentials the scale puts there.
TEST(Legend, TheNoteNamesEveryBlackOfThePaletteWithItsPotentials) {
  std::vector<int> blacks;
  for (int i = 0; i < 256; ++i) {
    const auto c = cg::palette()[std::size_t(i)];
    if (c[0] == 0 && c[1] == 0 && c[2] == 0) blacks.push_back(i);
  }
  EXPECT_EQ(blacks, (std::vector<int>{0, 16, 248, 249, 250, 251, 252, 253, 254, 255}));
  EXPECT_EQ(extras::legend_note(),
            "black: up to 470 V (index 0), 7.5 to 8.0 kV (index 16), from 116.7 kV (248 to 255)");
  // The potentials named, at the edges of those indices.
  const struct {
    float v;
    int cor;
  } edges[] = {{470, 0},   {471, 1},   {7529, 15},    {7530, 16},
               {7999, 16}, {8000, 17}, {116705, 247}, {116706, 248}};
  for (const auto& e : edges) EXPECT_EQ(cor_do_potencial(e.v), e.cor) << e.v;
}

// A file of this test's own, in a fresh folder.
std::filesystem::path folder() {
  auto dir = std::filesystem::temp_directory_path() /
             ("extras_test." + std::to_string(getpid()) + "." +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(Csv, EveryDrawnPixelReadsBackToTheSameFloatAndIndex) {
  const Scan s = centred(100);
  std::istringstream in(drawn(s, 50)->csv());
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "x,y,v,v_exact,cor");
  std::size_t rows = 0;
  for (std::size_t i = 0; i < 50; ++i) {
    for (float yp : s.ys) {
      ASSERT_TRUE(std::getline(in, line)) << rows;
      int x, y, cor;
      char v[64], e[64];
      ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%63[^,],%63[^,],%d", &x, &y, v, e, &cor), 5)
          << line;
      const float xp = s.xs[i];
      EXPECT_EQ(x, int(xp));
      EXPECT_EQ(y, 199 - int(yp));
      EXPECT_EQ(std::strtof(v, nullptr), potencial(xp, yp, s.x0, s.y0, s.l)) << line;
      const double exact = exact_potential(xp, yp, s.x0, s.y0, s.l);
      if (std::isinf(exact))
        EXPECT_STREQ(e, "inf");
      else
        EXPECT_NEAR(std::strtod(e, nullptr), exact, 1e-8 * exact) << line;
      EXPECT_EQ(cor, cor_do_potencial(potencial(xp, yp, s.x0, s.y0, s.l)));
      ++rows;
    }
  }
  EXPECT_FALSE(std::getline(in, line)) << "more rows than drawn pixels: " << line;
}

// The layer writes the CSV as it writes the picture: whole or not at all.
TEST(Csv, AFileThatCannotBeWrittenIsReportedAndLeavesNothingBehind) {
  const auto dir = folder();
  const std::string text = drawn(centred(100), 3)->csv();
  const cg::WriteFile write = [&](std::FILE* f, std::string*) {
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
  };
  std::string why;
  EXPECT_FALSE(cg::replace_file((dir / "missing" / "map.csv").string(), write, &why));
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_FALSE(cg::replace_file(dir.string(), write, &why));  // a folder
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a temporary file was left behind";
}

}  // namespace
