// The report on pictures scanned as the program scans them (the 320 x 200
// screen: columns 1 to 318, field rows 1 to 198, screen row 199 - yp): the
// probe's line, the comparison with the exact potential, the colour scale's
// words, the labels' placement over the equipotentials, the CSV, and the
// run's hooks into the layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "comparison.hpp"
#include "console_graphics.hpp"
#include "describe.hpp"
#include "drawn_field.hpp"
#include "field.hpp"
#include "field_lines.hpp"
#include "overlay.hpp"
#include "picture.hpp"
#include "platform.hpp"
#include "run.hpp"
#include "scale.hpp"
#include "scan.hpp"

namespace {

std::vector<float> range(float first, float last) {
  std::vector<float> v;
  for (float x = first; x <= last; x += 1) v.push_back(x);
  return v;
}

// The program's scan of a bar of l on the 320 x 200 screen.
Scan centred(float l) {
  Scan s;
  s.xs = range(1, 318);
  s.ys = range(1, 198);
  s.x0 = bar_x0(319, l);
  s.y0 = 99;
  s.l = l;
  s.maximo_x = 319;
  s.maximo_y = 199;
  return s;
}

// The picture with its first `columns` columns drawn, each pixel's potential
// given by v(xp, yp) where the scan keeps them (keep), as the column pool
// does: column by column, each written before it is drawn.
template <class V>
std::unique_ptr<report::Picture> drawn(const Scan& s, std::size_t columns, bool keep, V v) {
  auto p = std::make_unique<report::Picture>(s);
  const std::size_t rows = s.ys.size();
  const std::shared_ptr<float[]> kept(keep ? new float[s.xs.size() * rows] : nullptr);
  p->potentials_from(kept);
  for (std::size_t i = 0; i < columns; ++i) {
    if (kept)
      for (std::size_t j = 0; j < rows; ++j) kept[i * rows + j] = v(s.xs[i], s.ys[j]);
    p->drawn(i);
  }
  return p;
}

std::unique_ptr<report::Picture> drawn(const Scan& s, std::size_t columns = 318, bool keep = true) {
  return drawn(s, columns, keep,
               [&](float xp, float yp) { return potencial(xp, yp, s.x0, s.y0, s.l); });
}

// Where the scan keeps no potentials, the probe computes its own.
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
    int degrees;        // the field's direction, where it is plain; else -1
  } cases[] = {
      {300, 150, 80, "141 m along, 20 m off the bar", -1},
      {300, 150, 120, "141 m along, 20 m off the bar", -1},  // below the bar
      {300, 5, 100, "-4 m along, 0 m off the bar", 180},     // on its line, left of it
      {300, 310, 100, "301 m along, 0 m off the bar", 0},    // just past the charged end
      {101, 200, 1, "91.5 m along, 99 m off the bar", -1},   // an odd length's half pixel
      {100, 1, 198, "-108 m along, 98 m off the bar", -1},
  };
  std::map<std::pair<int, int>, int> angle;  // by the pixel's x and its distance from the bar
  for (const Case& c : cases) {
    const Scan s = centred(c.l);
    const float xp = float(c.x), yp = float(199 - c.y);
    const float v = potencial(xp, yp, s.x0, s.y0, s.l);
    const double e = exact_potential(xp, yp, s.x0, s.y0, s.l);
    const std::string line = report::describe(*drawn(s, 318, false, nothing), c.x, c.y);
    SCOPED_TRACE(line);
    // The same line where it reads the potential the scan kept.
    EXPECT_EQ(report::describe(*drawn(s), c.x, c.y), line);
    const std::string head = "x=" + std::to_string(c.x) + " y=" + std::to_string(c.y) + " | " +
                             c.place + " | V=" + volts(v) + " V, exact=" + volts(e) + " V (";
    EXPECT_EQ(line.substr(0, head.size()), head);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        line, m,
        std::regex(R"(\(([-+0-9.e]+) %\) \| cor=(\d+) \| E=([0-9.e+]+) V/m at (\d+) deg$)")));
    EXPECT_NEAR(std::stod(m[1]), (v - e) / e * 100, 0.01 * std::fabs((v - e) / e * 100));
    EXPECT_EQ(std::stoi(m[2]), cor_do_potencial(v));
    // The exact field: its magnitude, its angle from +x counter-clockwise.
    const Field f = *exact_field(xp, yp, s.x0, s.y0, s.l);
    EXPECT_NEAR(std::stod(m[3]), std::hypot(f.ex, f.ey), 1e-3 * std::hypot(f.ex, f.ey));
    const int degrees = std::stoi(m[4]);
    EXPECT_LT(degrees, 360);
    EXPECT_NEAR(std::cos(degrees * M_PI / 180), f.ex / std::hypot(f.ex, f.ey), 0.01);
    EXPECT_NEAR(std::sin(degrees * M_PI / 180), f.ey / std::hypot(f.ex, f.ey), 0.01);
    if (c.degrees >= 0) {
      EXPECT_EQ(degrees, c.degrees);
    }
    // Above and below the bar, mirror images: 360 degrees together.
    const auto [other, first] = angle.insert({{c.x, std::abs(c.y - 100)}, degrees});
    if (!first && c.y != 100) {
      EXPECT_EQ(degrees + other->second, 360);
    }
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
  for (const Case& c : cases) EXPECT_EQ(report::describe(*p, c.x, c.y), c.line);
  // On the bar itself the exact potential has no finite value.
  const std::string on = report::describe(*drawn(s), 150, 100);
  EXPECT_NE(on.find("| V=" + volts(potencial(150, 99, s.x0, s.y0, s.l)) +
                    " V, exact=infinite (on the bar) | cor=255 | E=not defined (on the bar)"),
            std::string::npos)
      << on;
  // A bar with no charge has no field either.
  const std::string none = report::describe(*drawn(centred(0)), 150, 80);
  EXPECT_EQ(none.substr(none.size() - 17), "| cor=0 | E=0 V/m") << none;
}

// The probe reads a pixel's potential where the scan keeps it only once its
// column is drawn: asked from another thread while the columns are drawn,
// it never sees one not yet written (NaN here until then).
TEST(Probe, ReadsOnlyTheColumnsDrawnWhileTheScanDraws) {
  const Scan s = centred(100);
  const std::size_t rows = s.ys.size();
  report::Picture p(s);
  const std::shared_ptr<float[]> kept(new float[s.xs.size() * rows]);
  std::fill_n(kept.get(), s.xs.size() * rows, NAN);
  p.potentials_from(kept);
  std::thread probe([&] {
    for (std::size_t seen = 0; seen < s.xs.size();) {
      seen = p.columns_drawn();
      for (int x : {int(seen), int(seen) + 1}) {  // the last column drawn, and the next
        const std::string line = report::describe(p, x, 50);
        ASSERT_EQ(line.find("nan"), std::string::npos) << line;
      }
    }
  });
  for (std::size_t i = 0; i < s.xs.size(); ++i) {
    for (std::size_t j = 0; j < rows; ++j)
      kept[i * rows + j] = potencial(s.xs[i], s.ys[j], s.x0, s.y0, s.l);
    p.drawn(i);
  }
  probe.join();
}

TEST(Comparison, MeanAndMaxOfTheRelativeDifferenceOffTheBar) {
  // Potentials 2 % below the exact ones, 10 % at one pixel, nonsense on the
  // bar itself (which does not count; its line beyond the ends does): the
  // figures come out of what was drawn.
  const Scan s = centred(300);
  const auto on_bar = [&](float xp, float yp) { return on_the_bar(xp, yp, s.x0, s.y0, s.l); };
  auto v = [&](float xp, float yp) {
    if (on_bar(xp, yp)) return -1.0f;
    const double e = exact_potential(xp, yp, s.x0, s.y0, s.l);
    return float(e * (xp == 40 && yp == 150 ? 0.9 : 0.98));
  };
  const report::Comparison c = report::compare(*drawn(s, 200, true, v));
  // What it must be, pixel by pixel.
  double sum = 0;
  std::size_t n = 0, other = 0;
  for (std::size_t i = 0; i < 200; ++i) {
    for (float yp : s.ys) {
      if (on_bar(s.xs[i], yp)) continue;
      const double e = exact_potential(s.xs[i], yp, s.x0, s.y0, s.l);
      sum += std::fabs(v(s.xs[i], yp) - e) / e * 100;
      other += cor_do_potencial(v(s.xs[i], yp)) != cor_do_potencial(float(e));
      ++n;
    }
  }
  EXPECT_EQ(c.pixels, 200u * 197u + 8u);  // the bar's line left of x0 = 9
  EXPECT_EQ(c.pixels, n);
  EXPECT_EQ(c.compared, c.pixels);
  EXPECT_NEAR(c.mean, sum / double(n), 1e-9);
  EXPECT_NEAR(c.mean, 2.0 + 8.0 / double(n), 1e-4);
  EXPECT_NEAR(c.max, 10.0, 1e-4);
  EXPECT_EQ(c.max_x, 40);
  EXPECT_EQ(c.max_y, 49);
  EXPECT_EQ(c.other_index, other);
  EXPECT_GT(c.other_index, 0u);

  const std::string text = report::comparison_text(c);
  EXPECT_NE(text.find("\nmean |V - exact| / exact: 2 %\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nmax |V - exact| / exact: 10 % at x=40 y=49\n"), std::string::npos) << text;
}

// The program's own picture of a bar of 100: its worst pixel lies on the
// bar's line just past the charged end, where the exact potential is finite;
// only the bar itself (x = 109 to 209 on row 100) is left out.
TEST(Comparison, TheBarsLineBeyondItsEndsIsCompared) {
  const report::Comparison c = report::compare(*drawn(centred(100)));
  EXPECT_EQ(c.pixels, 318u * 198u - 101u);
  EXPECT_EQ(c.compared, c.pixels);
  EXPECT_EQ(c.max_x, 210);
  EXPECT_EQ(c.max_y, 100);
  EXPECT_NEAR(c.max, 6.267, 0.001);
  const std::string text = report::comparison_text(c);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Compared with the exact potential, over 62863 drawn pixels off the bar:");
}

TEST(Comparison, ABarWithNoChargeOrNothingDrawnHasNothingToCompare) {
  for (const auto& [l, columns] : {std::pair{0.0f, 318}, {-4.0f, 318}, {300.0f, 0}}) {
    const report::Comparison c = report::compare(*drawn(centred(l), std::size_t(columns)));
    EXPECT_EQ(c.compared, 0u) << l;
    EXPECT_EQ(report::comparison_text(c).find("mean"), std::string::npos);
  }
}

// The field a student computes from the drawn potentials by central
// differences, against the exact field: over the pixels whose four
// neighbours are drawn, none of the five on the bar.
TEST(Comparison, TheFieldOfTheDrawnPotentialsAgainstTheExactField) {
  const Scan s = centred(100);  // the bar on field row 99, x = 109 to 209
  auto exact = [&](float xp, float yp) { return float(exact_potential(xp, yp, s.x0, s.y0, s.l)); };
  // Every drawn pixel but the outermost columns and rows, less those on the
  // bar (101) or beside it: its row's two beyond its ends, and the 101 above
  // and the 101 below it.
  const report::DrawnField whole = report::drawn_field(*drawn(s, 318, true, exact));
  EXPECT_EQ(whole.pixels, 316u * 196u - 101u - 2u - 2u * 101u);
  EXPECT_EQ(report::drawn_field(*drawn(s, 50, true, exact)).pixels, 48u * 196u);
  EXPECT_EQ(report::drawn_field(*drawn(s, 2, true, exact)).pixels, 0u);
  // From the exact potential itself, only the differences' own error: small
  // but where the field bends within a pixel or two, by the bar.
  EXPECT_LT(whole.mean, 0.1);
  EXPECT_GT(whole.max, 1);
  // Potentials 3 % high everywhere: a field 3 % strong.
  const report::DrawnField high = report::drawn_field(
      *drawn(s, 318, true, [&](float xp, float yp) { return exact(xp, yp) * 1.03f; }));
  EXPECT_NEAR(high.mean, 3, 0.1);
  // The program's own potentials: its line follows the error's split.
  const report::Comparison c = report::compare(*drawn(s));
  EXPECT_EQ(c.field.pixels, whole.pixels);
  EXPECT_GT(c.field.mean, whole.mean);
  std::vector<std::string> lines;
  std::istringstream text(report::comparison_text(c));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("float rounding", 0), 0u) << lines[lines.size() - 2];
  char field[256];
  std::snprintf(field, sizeof field,
                "field from the drawn potentials (central differences) against the exact field: "
                "mean %.4g %%, max %.4g %%",
                c.field.mean, c.field.max);
  EXPECT_EQ(lines.back(), field);
}

// The convergence table's progress, on the clock the test sets: nothing in
// its first second, then at most every quarter of a second, each line over
// the last (a carriage return, and blanks where the last was longer), and
// blanked when asked.
TEST(Progress, TellsHowFarTheTableHasComeOnceItTakesASecond) {
  double now = 100;
  std::vector<std::string> told;
  report::Progress progress([&](const std::string& t) { told.push_back(t); }, "potential",
                            [&] { return now; });
  progress.clear();
  progress.at(0.1);
  now = 100.9;
  progress.at(0.2);
  EXPECT_TRUE(told.empty());
  now = 101.2;
  progress.at(0.4);
  now = 101.3;
  progress.at(0.5);  // too soon after the last
  now = 101.6;
  progress.at(0.07);
  progress.clear();
  progress.clear();
  const std::string first = "\rpotential: the convergence table, 40 % done";
  EXPECT_EQ(told, (std::vector<std::string>{first, "\rpotential: the convergence table, 7 % done ",
                                            "\r" + std::string(first.size() - 1, ' ') + "\r"}));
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
    ::Run run(options);
    hooks = run.hooks();
    EXPECT_EQ(hooks.describe(1, 50), "") << "no picture yet";
    EXPECT_TRUE(run.scan(s)) << "the CSV wants the potentials";
    const std::shared_ptr<float[]> kept(new float[s.xs.size() * s.ys.size()]);
    run.potentials_from(kept);
    for (std::size_t j = 0; j < s.ys.size(); ++j)
      kept[j] = potencial(s.xs[0], s.ys[j], s.x0, s.y0, s.l);
    run.drawn(0);
  }
  const std::string drawn = "x=1 y=50 | -108 m along, 50 m off the bar | V=";
  EXPECT_EQ(hooks.describe(1, 50).substr(0, drawn.size()), drawn);
  EXPECT_EQ(hooks.describe(2, 50), "x=2 y=50 | not drawn");
  ASSERT_EQ(hooks.files.size(), 1u);
  const std::string csv = hooks.files[0].contents();
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 198);
}

// The palette shows black at three places of the colour scale; the note
// names each with the potentials the scale puts there, in tenths of a kV for
// the legends and hundredths for the figures.
TEST(Scale, TheNoteNamesEveryBlackOfThePaletteWithItsPotentials) {
  std::vector<int> blacks;
  for (int i = 0; i < 256; ++i) {
    const auto c = cg::palette()[std::size_t(i)];
    if (c[0] == 0 && c[1] == 0 && c[2] == 0) blacks.push_back(i);
  }
  EXPECT_EQ(blacks, (std::vector<int>{0, 16, 248, 249, 250, 251, 252, 253, 254, 255}));
  EXPECT_EQ(report::scale::black_note(),
            "black: index 0 (up to 470 V), 16 (7.5 to 8.0 kV) and 248 to 255 (from 116.7 kV)");
  EXPECT_EQ(report::scale::black_note(2),
            "black: index 0 (up to 470 V), 16 (7.53 to 8.00 kV) and 248 to 255 (from 116.71 kV)");
  // The potentials named, at the edges of those indices.
  const struct {
    float v;
    int cor;
  } edges[] = {{470, 0},   {471, 1},   {7529, 15},    {7530, 16},
               {7999, 16}, {8000, 17}, {116705, 247}, {116706, 248}};
  for (const auto& e : edges) EXPECT_EQ(cor_do_potencial(e.v), e.cor) << e.v;
}

// The labels stand where the field model puts their potentials: at the
// index their potential gets, Vmin and Vmax at the ends.
TEST(Scale, TheLabelsStandWhereTheFieldModelPutsTheirPotentials) {
  const auto labels = report::scale::labels();
  ASSERT_EQ(labels.size(), 5u);
  EXPECT_EQ(labels.front().text, "0");
  EXPECT_EQ(labels.back().text, "120 kV");
  for (const auto& label : labels) {
    SCOPED_TRACE(label.text);
    const double v = report::scale::volts_at(label.at);
    EXPECT_EQ(label.text, v == 0 ? "0" : report::scale::kilovolts(v));
    EXPECT_EQ(cor_do_potencial(float(v)), std::min(255, int(label.at)));
    // Just below a label's potential, the index before its place.
    if (v > 0) {
      EXPECT_LT(cor_do_potencial(float(v) - 1), label.at);
    }
  }
}

// ---- The labels over the equipotentials ---------------------------------------

// A level's line on the screen of a bar of 100 (its row 100, its middle
// column 159): straight, from (x0, y0) to (x1, y1), in pieces of a pixel.
report::LevelLine line_of(const std::string& label, float x0, float y0, float x1, float y1) {
  report::LevelLine line{label, {}};
  const int pieces = int(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)));
  for (int k = 0; k < pieces; ++k) {
    const float a = float(k) / float(pieces), b = float(k + 1) / float(pieces);
    line.segments.push_back(
        {x0 + a * (x1 - x0), y0 + a * (y1 - y0), x0 + b * (x1 - x0), y0 + b * (y1 - y0)});
  }
  return line;
}

report::LevelLine joined(report::LevelLine a, const report::LevelLine& b) {
  a.segments.insert(a.segments.end(), b.segments.begin(), b.segments.end());
  return a;
}

TEST(Labels, EachGoesToTheBestPlaceOfItsLineThatHasRoom) {
  const Scan s = centred(100);
  // Every label's box is 20 x 6 screen pixels, unless its text says "wide".
  const cg::Hooks::MeasureText measure = [](const std::string& text) {
    return text == "wide" ? cg::Hooks::Size{400, 6} : cg::Hooks::Size{20, 6};
  };
  struct Case {
    std::string what;
    std::vector<report::LevelLine> lines;
    std::vector<std::pair<float, float>> at;  // the labels' places, in order
  } cases[] = {
      {"where the line crosses the bar's middle column above the bar",
       {line_of("a", 100.5f, 50.5f, 220.5f, 50.5f)},
       {{159.5f, 50.5f}}},
      {"next to a label placed before it, a pixel apart, as near the middle as there is room",
       {line_of("a", 100.5f, 50.5f, 220.5f, 50.5f), line_of("b", 100.5f, 52.5f, 220.5f, 52.5f)},
       {{159.5f, 50.5f}, {179.5f, 52.5f}}},
      {"above the bar before below it, however far from the middle",
       {joined(line_of("a", 250.5f, 50.5f, 260.5f, 50.5f),
               line_of("a", 100.5f, 150.5f, 220.5f, 150.5f))},
       {{251, 50.5f}}},
      {"below the bar where nothing above it has room",
       {joined(line_of("a", 100.5f, 98.5f, 220.5f, 98.5f),
               line_of("a", 100.5f, 150.5f, 220.5f, 150.5f))},
       {{159.5f, 150.5f}}},
      {"never over the bar's row (100)", {line_of("a", 100.5f, 98.5f, 220.5f, 98.5f)}, {}},
      {"inside the drawn part of the screen, a pixel from its edge",
       {line_of("a", 150.5f, 1.5f, 150.5f, 20.5f), line_of("b", 300.5f, 2.5f, 318.5f, 2.5f)},
       {{150.5f, 4}}},
      {"not at all when it is wider than the screen",
       {line_of("wide", 100.5f, 50.5f, 220.5f, 50.5f), line_of("a", 100.5f, 50.5f, 220.5f, 50.5f)},
       {{159.5f, 50.5f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto labels = report::place_labels(c.lines, s, measure);
    ASSERT_EQ(labels.size(), c.at.size());
    for (std::size_t k = 0; k < labels.size(); ++k) {
      EXPECT_NEAR(labels[k].at.x, c.at[k].first, 0.5) << labels[k].text;
      EXPECT_NEAR(labels[k].at.y, c.at[k].second, 0.5) << labels[k].text;
    }
  }
}

// The equipotentials of a drawn picture, labelled for a view with text, and
// with none for a view without.
TEST(Labels, OnlyAViewThatSetsTextGetsThem) {
  const auto p = drawn(centred(100));
  const cg::Hooks::MeasureText measure = [](const std::string&) { return cg::Hooks::Size{16, 5}; };
  const cg::Hooks::Overlay with = report::equipotentials(*p, 10000, measure);
  const cg::Hooks::Overlay without = report::equipotentials(*p, 10000, {});
  EXPECT_FALSE(with.lines.empty());
  EXPECT_TRUE(without.labels.empty());
  ASSERT_FALSE(with.labels.empty());
  EXPECT_EQ(with.labels.front().text, "10 kV");
  // Both keep the bar itself clear: row 100, x = 109 to 209.
  for (const cg::Hooks::Overlay* o : {&with, &without}) {
    EXPECT_EQ(o->clear_from, 100);
    EXPECT_EQ(o->clear_to, 101);
    EXPECT_EQ(o->clear_left, 109);
    EXPECT_EQ(o->clear_right, 210);
  }
}

// The ends of a level's segments that no other segment of it shares: where
// its line stops.
std::vector<cg::Hooks::Point> loose_ends(const report::LevelLine& line) {
  std::map<std::pair<long, long>, int> ends;
  auto key = [](float x, float y) { return std::pair{std::lround(x * 1e4), std::lround(y * 1e4)}; };
  for (const auto& g : line.segments) {
    ++ends[key(g.x0, g.y0)];
    ++ends[key(g.x1, g.y1)];
  }
  std::vector<cg::Hooks::Point> loose;
  for (const auto& [at, n] : ends)
    if (n % 2) loose.push_back({float(at.first) / 1e4f, float(at.second) / 1e4f});
  return loose;
}

// The bar itself bounds the equipotentials, not its row: a level has the
// line its potentials give or none (for a bar of 100 nothing off the bar
// reaches 60 kV, so no line is drawn toward the bar's own values), and a
// loop that crosses the bar's line beyond its ends is closed there. A line
// stops only at the drawn part's edge or beside the bar.
TEST(Equipotentials, TheBarNotItsRowIsTheirBoundary) {
  struct Case {
    float l;
    std::vector<std::string> levels;
  } cases[] = {
      {100, {"10 kV", "20 kV", "30 kV", "40 kV", "50 kV"}},
      {300,
       {"20 kV", "30 kV", "40 kV", "50 kV", "60 kV", "70 kV", "80 kV", "90 kV", "100 kV",
        "110 kV"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.l);
    const Scan s = centred(c.l);
    const report::BarBox bar = report::bar_box(s);
    const std::vector<report::LevelLine> lines = report::level_lines(*drawn(s), 10000);
    std::vector<std::string> levels;
    for (const report::LevelLine& line : lines) levels.push_back(line.label);
    EXPECT_EQ(levels, c.levels);
    int crossing_the_line = 0;
    for (const report::LevelLine& line : lines) {
      for (const cg::Hooks::Point& e : loose_ends(line)) {
        const bool edge = e.x <= 1.5f || e.x >= 318.5f || e.y <= 1.5f || e.y >= 198.5f;
        const bool beside_bar = e.x >= float(bar.left) - 1 && e.x <= float(bar.right) + 1 &&
                                e.y >= float(bar.top) - 1 && e.y <= float(bar.bottom) + 1;
        EXPECT_TRUE(edge || beside_bar) << line.label << " stops at " << e.x << "," << e.y;
      }
      for (const auto& g : line.segments) {
        crossing_the_line += (g.y0 < 100.5f) != (g.y1 < 100.5f);
        for (float t : {0.0f, 0.5f, 1.0f}) {
          const float x = g.x0 + t * (g.x1 - g.x0), y = g.y0 + t * (g.y1 - g.y0);
          EXPECT_FALSE(x > float(bar.left) && x < float(bar.right) && y > float(bar.top) &&
                       y < float(bar.bottom))
              << line.label << " over the bar at " << x << "," << y;
        }
      }
    }
    EXPECT_GT(crossing_the_line, 0) << "no loop closes across the bar's line";
  }
}

// Where the scale holds none of the field's potentials, the levels are
// round numbers over the field's own range; never more than the most.
TEST(Equipotentials, LevelsOverTheFieldsOwnRangeWhenTheScaleHoldsNone) {
  EXPECT_EQ(report::levels_over(10000, 5000, 45000),
            (std::vector<double>{10000, 20000, 30000, 40000, 50000, 60000, 70000, 80000, 90000,
                                 100000, 110000}));
  EXPECT_EQ(report::levels_over(10000, 150000, 600000),
            (std::vector<double>{200000, 250000, 300000, 350000, 400000, 450000, 500000, 550000}));
  EXPECT_TRUE(report::levels_over(10000, 0, 0).empty()) << "one potential alone";
  EXPECT_TRUE(report::levels_over(10000, INFINITY, -INFINITY).empty()) << "none at all";
  EXPECT_EQ(report::levels_over(600, 0, 1e5).size(), 199u);
  EXPECT_TRUE(report::levels_over(599, 0, 1e5).empty()) << "more levels than the most";
  // A bar of 1000 is above the scale's top everywhere: its lines are of
  // the field's own levels, labelled in kV.
  const auto lines = report::level_lines(*drawn(centred(1000)), 10000);
  ASSERT_GT(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_GT(std::stod(line.label), 120.0) << line.label;
}

// The labels as the figure sets them at a report's size (8 pt text over a
// picture of some 380 pt): every level drawn is labelled once, each inside
// the drawn part of the screen, off the bar's row, a pixel clear of every
// other, and no line runs through any.
TEST(Labels, EveryLevelDrawnHasOneThatNoLineCrosses) {
  const cg::Hooks::MeasureText measure = [](const std::string& text) {
    return cg::Hooks::Size{4.5f * float(text.size()) + 3, 8};
  };
  for (float l : {100.0f, 300.0f, 1000.0f}) {
    SCOPED_TRACE(l);
    const auto p = drawn(centred(l));
    const cg::Hooks::Overlay o = report::equipotentials(*p, 10000, measure);
    std::vector<report::Rect> boxes;
    for (const auto& label : o.labels) {
      const cg::Hooks::Size size = measure(label.text);
      boxes.push_back({label.at.x - size.w / 2.0, label.at.y - size.h / 2.0, size.w, size.h});
      const report::Rect& b = boxes.back();
      EXPECT_TRUE(b.x >= 1 && b.y >= 1 && b.x + b.w <= 319 && b.y + b.h <= 199) << label.text;
      EXPECT_TRUE(b.y + b.h <= 100 || b.y >= 101) << label.text << " over the bar's row";
    }
    for (std::size_t a = 0; a < boxes.size(); ++a)
      for (std::size_t b = a + 1; b < boxes.size(); ++b)
        EXPECT_FALSE(
            boxes[a].x < boxes[b].x + boxes[b].w + 1 && boxes[b].x < boxes[a].x + boxes[a].w + 1 &&
            boxes[a].y < boxes[b].y + boxes[b].h + 1 && boxes[b].y < boxes[a].y + boxes[a].h + 1)
            << o.labels[a].text << " touches " << o.labels[b].text;
    for (const auto& g : o.lines)
      for (float t = 0; t <= 1; t += 0.125f) {
        const double x = g.x0 + t * (g.x1 - g.x0), y = g.y0 + t * (g.y1 - g.y0);
        for (std::size_t k = 0; k < boxes.size(); ++k)
          ASSERT_FALSE(x > boxes[k].x + 1e-3 && x < boxes[k].x + boxes[k].w - 1e-3 &&
                       y > boxes[k].y + 1e-3 && y < boxes[k].y + boxes[k].h - 1e-3)
              << "a line through " << o.labels[k].text << " at " << x << "," << y;
      }
    // Each level drawn is labelled: the lines that are left are those of
    // the labelled levels, and all of them.
    std::size_t segments = 0;
    for (const auto& line : report::level_lines(*p, 10000))
      if (std::any_of(o.labels.begin(), o.labels.end(),
                      [&](const auto& label) { return label.text == line.label; }))
        segments += line.segments.size();
    EXPECT_GE(o.lines.size(), segments - 40 * o.labels.size()) << "lines left out";
    EXPECT_GE(o.labels.size(), l == 300 ? 10u : 3u);
  }
}

// ---- The field lines ------------------------------------------------------------

// The distance from point p to the polyline through `line`.
double distance_to(const std::vector<report::Vec>& line, report::Vec p) {
  double best = INFINITY;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const report::Vec a = line[i - 1], b = line[i];
    const double dx = b.x - a.x, dy = b.y - a.y, n = dx * dx + dy * dy;
    const double t = n > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / n, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
  }
  return best;
}

report::Tracing tracing_within(double half) {
  report::Tracing t;
  t.screen = {-half, -half, half, half};
  t.reach = t.screen;
  return t;
}

// Fields whose lines are known: they end as they must, never going on for
// ever, and keep to the true line.
TEST(FieldLines, TraceKeepsToTheLineAndAlwaysEnds) {
  using report::Vec;
  const report::Direction around = [](Vec p) -> std::optional<Vec> {  // circles about 0
    const double n = std::hypot(p.x, p.y);
    return Vec{-p.y / n, p.x / n};
  };
  const report::Direction into = [](Vec p) -> std::optional<Vec> {  // a sink at 0
    const double n = std::hypot(p.x, p.y);
    if (n == 0) return std::nullopt;
    return Vec{-p.x / n, -p.y / n};
  };
  const report::Direction across = [](Vec) -> std::optional<Vec> { return Vec{0.6, 0.8}; };
  {
    // Round and round until its length is used up: on the circle all along.
    report::Tracing t = tracing_within(1000);
    t.longest = 3000;
    const auto line = report::trace(around, {50, 0}, t);
    double along = 0, off = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
      along += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
      off = std::max(off, std::fabs(std::hypot(line[i].x, line[i].y) - 50));
    }
    EXPECT_NEAR(along, 3000, 1);
    EXPECT_LT(off, 0.01);
  }
  {
    // Into the sink: it stops there, within its bounded steps.
    report::Tracing t = tracing_within(1000);
    const auto line = report::trace(into, {30, 40}, t);
    EXPECT_LT(std::hypot(line.back().x, line.back().y), 0.01);
    EXPECT_LT(line.size(), std::size_t(t.most_steps));
    t.most_steps = 20;
    EXPECT_LE(report::trace(into, {30, 40}, t).size(), 21u) << "more steps than it may take";
  }
  {
    // Straight across the screen, in pieces of at most a pixel, ending at
    // the first point past its edge.
    const report::Tracing t = tracing_within(10);
    const auto line = report::trace(across, {0, 0}, t);
    ASSERT_GE(line.size(), 13u);
    for (std::size_t i = 1; i < line.size(); ++i) {
      EXPECT_LE(std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y), 1 + 1e-12);
      EXPECT_NEAR(line[i].x * 0.8 - line[i].y * 0.6, 0, 1e-9);
      EXPECT_EQ(t.screen.holds(line[i]), i + 1 < line.size()) << i;
    }
    // From off the screen it is followed onto it; out of reach, not at all.
    report::Tracing from_off = t;
    from_off.reach = {-40, -40, 40, 40};
    EXPECT_GT(report::trace(across, {-15, -20}, from_off).size(), 20u);
    EXPECT_EQ(report::trace(across, {-50, -50}, from_off).size(), 1u);
  }
}

// The field's own lines, followed in small fixed steps of the classic
// fourth-order Runge-Kutta rule (smaller still near the bar, where the
// direction turns fastest), until they leave the screen.
std::vector<report::Vec> reference_line(const Scan& s, report::Vec p) {
  auto direction = [&](report::Vec q) {
    const Field e = *exact_field(q.x, q.y, s.x0, s.y0, s.l);
    const double n = std::hypot(e.ex, e.ey);
    return report::Vec{e.ex / n, e.ey / n};
  };
  const report::Box screen = report::screen_box(s);
  // A line from off the screen, until it comes onto it, while within a
  // screen's width or height of it.
  const double wide = screen.right - screen.left, tall = screen.top - screen.bottom;
  const report::Box reach{screen.left - wide, screen.bottom - tall, screen.right + wide,
                          screen.top + tall};
  std::vector<report::Vec> line{p};
  for (bool seen = false; line.size() < 200000;) {
    seen = seen || screen.holds(p);
    if (seen ? !screen.holds(p) : !reach.holds(p)) break;
    const double h = std::clamp(0.05 * std::fabs(p.y - s.y0), 1e-4, 0.05);
    const report::Vec k1 = direction(p);
    const report::Vec k2 = direction({p.x + h / 2 * k1.x, p.y + h / 2 * k1.y});
    const report::Vec k3 = direction({p.x + h / 2 * k2.x, p.y + h / 2 * k2.y});
    const report::Vec k4 = direction({p.x + h * k3.x, p.y + h * k3.y});
    p = {p.x + h / 6 * (k1.x + 2 * k2.x + 2 * k3.x + k4.x),
         p.y + h / 6 * (k1.y + 2 * k2.y + 2 * k3.y + k4.y)};
    line.push_back(p);
  }
  return line;
}

// Every line starts on the bar, at its share of the charge, and keeps
// within a tenth of a pixel of the true line until it leaves the screen;
// the lines below the bar mirror those above.
TEST(FieldLines, StartOnTheBarAndKeepWithinATenthOfAPixel) {
  for (const auto& [l, n] : {std::pair{100.0f, 16}, {300.0f, 16}, {101.0f, 5}, {1000.0f, 8}}) {
    SCOPED_TRACE(l);
    const Scan s = centred(l);
    const report::FieldLines f = report::field_lines(s, n);
    EXPECT_EQ(f.note, "");
    const auto starts = report::field_line_starts(s, n, 1e-2);
    ASSERT_EQ(starts.size(), std::size_t(2 * n));
    std::map<std::size_t, std::vector<report::Vec>> lines;  // by start
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const report::Vec start = starts[k];
      // Equal shares of a charge k s: up to the k-th line's place, k - 1/2 of them.
      const double along = start.x - s.x0, share = along * along / (double(l) * l);
      EXPECT_NEAR(share * n, double(k % std::size_t(n)) + 0.5, 1e-9);
      EXPECT_NEAR(std::fabs(start.y - s.y0), 1e-2, 1e-12);
      EXPECT_EQ(start.y > s.y0, k < std::size_t(n));
      // The line from there, in screen pixels: back in the field's coordinates.
      const auto truth = reference_line(s, start);
      std::vector<report::Vec> line;
      for (const auto& drawn : f.lines)
        if (std::hypot(drawn[0].x - 0.5 - start.x, s.maximo_y + 0.5 - drawn[0].y - start.y) < 1e-4)
          for (const auto& q : drawn) line.push_back({q.x - 0.5, s.maximo_y + 0.5 - q.y});
      const bool shown = std::any_of(truth.begin(), truth.end(),
                                     [&](report::Vec q) { return report::screen_box(s).holds(q); });
      EXPECT_EQ(!line.empty(), shown) << "line " << k;
      if (line.empty()) continue;  // a long bar's, off the screen
      double worst = 0;
      for (const report::Vec& q : line)
        if (report::screen_box(s).holds(q)) worst = std::max(worst, distance_to(truth, q));
      EXPECT_LT(worst, 0.1) << "line " << k;
      EXPECT_LT(std::hypot(line.back().x - truth.back().x, line.back().y - truth.back().y), 1.1)
          << "line " << k << " ends elsewhere";
      // Below, the mirror image of the line above.
      if (k >= std::size_t(n)) {
        const std::vector<report::Vec>& above = lines.at(k - std::size_t(n));
        double apart = 0;
        for (const report::Vec& q : line)
          if (report::screen_box(s).holds(q))
            apart = std::max(apart, distance_to(above, {q.x, 2.0 * s.y0 - q.y}));
        EXPECT_LT(apart, 1e-3) << "line " << k;
      }
      lines[k] = line;
    }
    EXPECT_EQ(lines.size(), f.lines.size());
    EXPECT_EQ(f.arrowheads.size(), f.lines.size());
  }
}

// A bar with no charge, or one whose sums stop short of its end: no lines,
// and a note that says why.
TEST(FieldLines, NoneWhereThereIsNoBarToFollow) {
  for (const auto& [l, why] : {std::pair{0.0f, "a bar of length 0 or less has no charge"},
                               {-20.0f, "a bar of length 0 or less has no charge"},
                               {3e7f, "the sums stop short of the bar's end"}}) {
    const report::FieldLines f = report::field_lines(centred(l), 16);
    EXPECT_TRUE(f.lines.empty());
    EXPECT_TRUE(f.arrowheads.empty());
    EXPECT_EQ(f.note, std::string("no field lines: ") + why);
    cg::Hooks::Overlay o;
    report::add_field_lines(o, f, *drawn(centred(l), 318, false, nothing));
    EXPECT_EQ(o.note, f.note);
    EXPECT_TRUE(o.streamlines.empty());
  }
}

// Over the picture as far as it is drawn: the columns drawn so far, never
// the bar's row; the arrowheads with them, pointing away from the bar.
TEST(FieldLines, OverWhatIsDrawnOffTheBarsRow) {
  const Scan s = centred(100);
  const report::FieldLines f = report::field_lines(s, 16);
  for (const std::size_t columns : {std::size_t(0), std::size_t(120), std::size_t(318)}) {
    SCOPED_TRACE(columns);
    cg::Hooks::Overlay o;
    report::add_field_lines(o, f, *drawn(s, columns, false, nothing));
    EXPECT_EQ(o.clear_from, 100);
    EXPECT_EQ(o.clear_to, 101);
    EXPECT_EQ(o.streamlines.empty(), columns == 0);
    const float right = columns ? float(s.xs[columns - 1]) + 1 : 0;
    for (const auto& g : o.streamlines) {
      for (const auto& [x, y] : {std::pair{g.x0, g.y0}, {g.x1, g.y1}}) {
        EXPECT_GE(x, 1.0f);
        EXPECT_LE(x, right);
        EXPECT_GE(y, 1.0f);
        EXPECT_LE(y, 199.0f);
        EXPECT_FALSE(y > 99.5f && y < 101.5f) << "over the bar's row: " << y;
      }
    }
    for (const auto& a : o.arrowheads) {
      for (const auto& c : {a.tip, a.left, a.right}) EXPECT_LE(c.x, right);
      // The tip is the corner farthest from the bar's line.
      const float base = (a.left.y + a.right.y) / 2;
      EXPECT_GT(std::fabs(a.tip.y - 100.5f), std::fabs(base - 100.5f));
    }
    if (columns == 318) {
      EXPECT_EQ(o.arrowheads.size(), f.arrowheads.size());
    }
  }
}

// With the equipotentials: wherever a field line crosses one within the
// picture, they meet at right angles, within a few degrees. Within a few
// pixels of the bar the equipotentials drawn are not the exact potential's:
// the pixel grid cannot follow their bends there, and by the charged end the
// sum lies up to 5 % below the exact potential (up to 12 degrees off there).
TEST(FieldLines, CrossTheEquipotentialsAtRightAngles) {
  for (const float l : {100.0f, 300.0f}) {
    SCOPED_TRACE(l);
    const auto p = drawn(centred(l));
    cg::Hooks::Overlay o = report::equipotentials(*p, 5000, {});
    report::add_field_lines(o, report::field_lines(p->scan(), 16), *p);
    // The equipotentials' pieces by the pixel they lie in (marching squares
    // keeps each within a cell between pixel centres).
    std::map<std::pair<int, int>, std::vector<cg::Hooks::Segment>> cells;
    for (const auto& g : o.lines)
      cells[{int(std::floor((g.x0 + g.x1) / 2)), int(std::floor((g.y0 + g.y1) / 2))}].push_back(g);
    // The bar's line in screen pixels: along the centre of its row.
    const double bar_left = p->scan().x0 + 0.5, bar_right = bar_left + l, bar_row = 100.5;
    int crossings = 0;
    double worst = 0, near = 0;
    for (const auto& f : o.streamlines) {
      const int cx = int(std::floor((f.x0 + f.x1) / 2)), cy = int(std::floor((f.y0 + f.y1) / 2));
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
          const auto it = cells.find({cx + dx, cy + dy});
          if (it == cells.end()) continue;
          for (const auto& e : it->second) {
            // Where the two pieces cross, if they do.
            const double ax = f.x1 - f.x0, ay = f.y1 - f.y0, bx = e.x1 - e.x0, by = e.y1 - e.y0;
            const double det = ax * by - ay * bx;
            if (det == 0) continue;
            const double t = ((e.x0 - f.x0) * by - (e.y0 - f.y0) * bx) / det;
            const double u = ((e.x0 - f.x0) * ay - (e.y0 - f.y0) * ax) / det;
            if (t < 0 || t >= 1 || u < 0 || u >= 1) continue;
            const double cosine =
                std::fabs(ax * bx + ay * by) / (std::hypot(ax, ay) * std::hypot(bx, by));
            const double off = 90 - std::acos(cosine) * 180 / M_PI;
            const double x = f.x0 + t * ax, y = f.y0 + t * ay;
            const double from_bar = std::hypot(x - std::clamp(x, bar_left, bar_right), y - bar_row);
            if (from_bar < 5) {
              near = std::max(near, off);
            } else {
              ++crossings;
              worst = std::max(worst, off);
            }
          }
        }
    }
    EXPECT_GT(crossings, 100);
    EXPECT_LT(worst, 5) << "degrees from a right angle, over " << crossings << " crossings";
    RecordProperty("worst_near_the_bar_" + std::to_string(int(l)), std::to_string(near));
  }
}

// A file of this test's own, in a fresh folder.
std::filesystem::path folder() {
  auto dir = std::filesystem::temp_directory_path() /
             ("report_test." + std::to_string(getpid()) + "." +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(Csv, EveryDrawnPixelReadsBackToTheSameFloatAndIndex) {
  const Scan s = centred(100);
  std::istringstream in(drawn(s, 120)->csv());
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "x,y,v,v_exact,cor,ex_exact,ey_exact");
  std::size_t rows = 0;
  for (std::size_t i = 0; i < 120; ++i) {
    for (float yp : s.ys) {
      ASSERT_TRUE(std::getline(in, line)) << rows;
      int x, y, cor;
      char v[64], e[64], ex[64], ey[64];
      ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%63[^,],%63[^,],%d,%63[^,],%63s", &x, &y, v, e,
                            &cor, ex, ey),
                7)
          << line;
      // Each decimal cell as printf's %.9g writes the number it reads as.
      for (const char* cell : {v, e, ex, ey}) {
        char as_printf[64];
        std::snprintf(as_printf, sizeof as_printf, "%.9g", std::strtod(cell, nullptr));
        EXPECT_STREQ(cell, as_printf) << line;
      }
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
      // The exact field, in V/m; on the bar, where it is not defined, nan.
      const std::optional<Field> field = exact_field(xp, yp, s.x0, s.y0, s.l);
      if (!field) {
        EXPECT_STREQ(ex, "nan") << line;
        EXPECT_STREQ(ey, "nan") << line;
      } else {
        EXPECT_NEAR(std::strtod(ex, nullptr), field->ex, 1e-8 * std::hypot(field->ex, field->ey));
        EXPECT_NEAR(std::strtod(ey, nullptr), field->ey, 1e-8 * std::hypot(field->ex, field->ey));
      }
      ++rows;
    }
  }
  EXPECT_FALSE(std::getline(in, line)) << "more rows than drawn pixels: " << line;
}

// On the bar's row of a bar of 100 (x0 = 109): the exact potential is
// infinite on the bar, but finite at its uncharged end (K l, as the charge
// grows from nothing there) and on its line beyond either end.
TEST(Csv, TheExactPotentialIsInfiniteOnlyOnTheBarPastItsUnchargedEnd) {
  std::istringstream in(drawn(centred(100))->csv());
  std::map<int, std::string> exact_at;  // on row 100, by x
  for (std::string line; std::getline(in, line);) {
    int x, y;
    char v[64], e[64];
    if (std::sscanf(line.c_str(), "%d,%d,%63[^,],%63[^,],", &x, &y, v, e) == 4 && y == 100)
      exact_at[x] = e;
  }
  const double K = double(model::ce) * double(model::k);
  EXPECT_NEAR(std::strtod(exact_at[109].c_str(), nullptr), 100 * K, 1e-3) << exact_at[109];
  EXPECT_EQ(exact_at[109], "8099.99941");
  for (int x : {110, 159, 208, 209}) EXPECT_EQ(exact_at[x], "inf") << x;
  for (int x : {1, 108, 210, 318})
    EXPECT_TRUE(std::isfinite(std::strtod(exact_at[x].c_str(), nullptr))) << x;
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
