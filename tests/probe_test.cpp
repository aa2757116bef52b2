// Reading the picture, through the real program: the comparison with the
// exact potential (--compare), the data of every pixel (--csv), and the
// probe in a terminal that reports the mouse.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "drive.hpp"
#include "field.hpp"

namespace {

// The exact potential of the bar of length l at (a, d) from its uncharged
// end, written here on its own in the logarithmic form of the integral
// (off the bar: on its line, d = 0, beyond either end).
double exact(double a, double d, double l) {
  const double K = double(model::ce) * double(model::k);
  if (d == 0)
    return a < 0 ? K * (l + a * std::log((l - a) / -a)) : K * (a * std::log(a / (a - l)) - l);
  const double r0 = std::sqrt(a * a + d * d), rl = std::sqrt((l - a) * (l - a) + d * d);
  return K * (rl - r0 + a * std::log((l - a + rl) / (r0 - a)));
}

double number(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return NAN;
  return std::stod(m[1]);
}

TEST(Compare, FiguresAgreeWithTheirOwnComputation) {
  for (float l : {100.0f, 300.0f, 37.5f}) {
    char length[32];
    std::snprintf(length, sizeof length, "%g", double(l));
    SCOPED_TRACE(std::string("l=") + length);
    const std::string png = drive::temp_path("compare.png");
    const drive::Batch b = drive::run_batch("", {}, 120, drive::Output::read,
                                            {"--view=none", "-o", png, "--compare", length});
    ASSERT_TRUE(drive::exited_with(b.status, 0)) << b.err;
    // After the closing text, on lines of their own.
    const std::size_t end = b.out.find("Criado por Telvisco <telvisco@example.org>\n");
    ASSERT_NE(end, std::string::npos) << b.out;
    const std::string figures = b.out.substr(end);

    const float x0 = bar_x0(319, l), y0 = bar_y0(199);
    double sum = 0, max = -1;
    int max_x = -1, max_y = -1;
    long n = 0, other = 0;
    for (int c = 1; c <= 318; ++c) {
      for (int yp = 1; yp <= 198; ++yp) {
        // The bar itself, both ends included; its line beyond them counts.
        if (float(yp) == y0 && c - double(x0) >= 0 && c - double(x0) <= l) continue;
        const float v = potencial(float(c), float(yp), x0, y0, l);
        const double e = exact(double(c) - double(x0), yp - double(y0), double(l));
        const double d = std::fabs(double(v) - e) / e * 100;
        sum += d;
        ++n;
        if (d > max) {
          max = d;
          max_x = c;
          max_y = 199 - yp;
        }
        other += cor_do_potencial(v) != cor_do_potencial(float(e));
      }
    }
    EXPECT_NEAR(number(figures, R"(\nmean [^\n]*: ([0-9.e+-]+) %\n)"), sum / double(n),
                1e-3 * sum / double(n))
        << figures;
    EXPECT_NEAR(number(figures, R"(\nmax [^\n]*: ([0-9.e+-]+) % at)"), max, 1e-3 * max) << figures;
    EXPECT_EQ(number(figures, R"(\nmax [^\n]* at x=(\d+) )"), max_x) << figures;
    EXPECT_EQ(number(figures, R"(\nmax [^\n]* at x=\d+ y=(\d+)\n)"), max_y) << figures;
    EXPECT_EQ(number(figures, R"(exact potential's: (\d+) pixels)"), other) << figures;
  }
}

// Past |x| = 2^23 a step of half a metre no longer moves a float, and the
// sum stops there: one line on standard error says so, last, instead of a
// comparison that would only measure the elements left out; the run still
// ends well. A bar whose sum covers it whole says nothing.
TEST(Compare, ASumThatStopsShortOfTheBarsEndIsSaid) {
  const std::string why =
      " (|x| >= 2^23 = 8388608 m, where a step of 0.5 no longer moves a float)\n";
  const struct {
    drive::Args args;
    std::string err;
  } cases[] = {
      // The left end at -9999841: one step to -9999840, where the steps stop.
      {{"--compare", "2e7"},
       "potential: the sum stopped at x = -9999840 m, 1 m along the bar of 20000000 m" + why},
      // The left end at -8388341: the steps stop at 2^23, short of 8388659.
      {{"16777000"},
       "potential: the sum stopped at x = 8388608 m, 16776949 m along the bar of 16777000 m" + why},
      {{"1e6"}, ""},
      {{"--compare", "300"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    drive::Args args = {"--view=none", "-o", drive::temp_path("stops.png")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const drive::Batch b = drive::run_batch("", {}, 120, drive::Output::read, args);
    EXPECT_TRUE(drive::exited_with(b.status, 0)) << b.status;
    EXPECT_EQ(b.err, c.err);
    const bool compared = b.out.find("Compared with the exact potential") != std::string::npos;
    EXPECT_EQ(compared, c.args[0] == "--compare" && c.err.empty()) << b.out;
  }
}

// The data or the comparison alone is reason enough to draw, with no view
// and no picture file: into memory.
TEST(Compare, TheDataOrTheComparisonAloneIsDrawnIntoMemory) {
  const std::string csv = drive::temp_path("alone.csv");
  const struct {
    drive::Args args;
    bool data, figures;
  } cases[] = {
      {{"--view=none", "--csv=" + csv}, true, false},
      {{"--view=none", "--compare"}, false, true},
      {{"--csv=" + csv}, true, false},  // no view opens here: none is the one left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::remove(csv.c_str());
    drive::Args args = c.args;
    args.push_back("100");
    const drive::Batch b = drive::run_batch("", {}, 120, drive::Output::read, args);
    EXPECT_TRUE(drive::exited_with(b.status, 0)) << b.status;
    EXPECT_EQ(b.err, "");
    std::ifstream in(csv);
    std::size_t rows = 0;
    for (std::string line; std::getline(in, line);) ++rows;
    EXPECT_EQ(rows, c.data ? 1 + 318 * 198 : 0);
    EXPECT_EQ(b.out.find("over 62863 drawn pixels off the bar:") != std::string::npos, c.figures)
        << b.out;
  }
}

TEST(Compare, TheErrorSplitAndTheConvergenceTableFollow) {
  const std::string png = drive::temp_path("split.png");
  const drive::Batch b =
      drive::run_batch("", {}, 120, drive::Output::read,
                       {"--view=none", "-o", png, "--compare", "--convergence", "300"});
  ASSERT_TRUE(drive::exited_with(b.status, 0)) << b.err;
  const std::size_t at = b.out.find("palette index other than the exact potential's:");
  ASSERT_NE(at, std::string::npos) << b.out;
  const std::string after = b.out.substr(b.out.find('\n', at) + 1);
  const std::regex layout(
      "discretisation \\(the same sum in double\\): mean 0\\.1276 %, max 4\\.857 %\n"
      "float rounding \\(the float sum against the double sum\\): mean 2\\.38e-05 %, max "
      "0\\.0004092 %\n"
      "field from the drawn potentials \\(central differences\\) against the exact field: mean "
      "0\\.2767 %, max 12\\.11 %\n"
      "\n"
      "Convergence against the exact potential, bar of 300 m, over 62663 drawn pixels off the "
      "bar:\n"
      "RULE DL MEAN% MAX% ORDER\n"
      "left 0\\.5 0\\.1276 4\\.857 -\n"
      "(left (0\\.25|0\\.125|0\\.0625|0\\.03125) [0-9.e-]+ [0-9.e-]+ 1\\.00\n){4}"
      "midpoint 0\\.5 8\\.706e-05 0\\.2125 -\n"
      "(midpoint (0\\.25|0\\.125|0\\.0625|0\\.03125) [0-9.e-]+ [0-9.e-]+ 2\\.00\n){4}");
  EXPECT_TRUE(std::regex_match(after, layout)) << after;
  // Where the element positions stop advancing, the comparison and its
  // split say nothing (standard error says where the sum stopped).
  const drive::Batch stopped = drive::run_batch("", {}, 120, drive::Output::read,
                                                {"--view=none", "-o", png, "--compare", "2e7"});
  ASSERT_TRUE(drive::exited_with(stopped.status, 0)) << stopped.err;
  EXPECT_EQ(stopped.out.find("palette index other"), std::string::npos) << stopped.out;
  EXPECT_EQ(stopped.out.find("discretisation"), std::string::npos) << stopped.out;
}

// The convergence table of a bar whose sum stops says so at its top and
// measures nothing (it once summed for eleven minutes, its left row as if
// the sum covered the bar); one of a million metres leaves out what would
// take too long, says so, and marks the rows at the rounding floor.
TEST(Compare, TheConvergenceTableMeasuresWhatItCan) {
  const std::string png = drive::temp_path("table.png");
  const drive::Batch stops = drive::run_batch("", {}, 120, drive::Output::read,
                                              {"--view=none", "-o", png, "--convergence", "2e7"});
  ASSERT_TRUE(drive::exited_with(stops.status, 0)) << stops.err;
  EXPECT_NE(stops.out.find("bar of 20000000 m, over 62646 drawn pixels off the bar:\n"
                           "The program's sum stops short of the bar's end, at x = -9999840 m: "
                           "no rule is measured.\n"),
            std::string::npos)
      << stops.out;
  EXPECT_EQ(stops.out.find("left 0.5"), std::string::npos) << stops.out;
  EXPECT_EQ(stops.out.find("1e+"), std::string::npos) << stops.out;
  // Standard error is no terminal here: no progress on it, only where the
  // sum stopped.
  EXPECT_EQ(stops.err.find("convergence"), std::string::npos) << stops.err;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The whole table of a long bar is some 2e12 sums in double, minutes
  // under the sanitizers; the next test runs it there, until Ctrl-C.
  return;
#endif
  const drive::Batch long_bar = drive::run_batch(
      "", {}, 300, drive::Output::read, {"--view=none", "-o", png, "--convergence", "1e6"});
  ASSERT_TRUE(drive::exited_with(long_bar.status, 0)) << long_bar.err;
  const std::regex table(
      "bar of 1000000 m, over 62646 drawn pixels off the bar:\n"
      "RULE DL MEAN% MAX% ORDER\n"
      "left 0\\.5 [0-9.e-]+ [0-9.e-]+ -\n"
      "(left (0\\.25|0\\.125) [0-9.e-]+ [0-9.e-]+ 1\\.0[0-9]\n){2}"
      "midpoint 0\\.5 [0-9.e-]+ [0-9.e-]+ -\n"
      "(midpoint (0\\.25|0\\.125) [0-9.e-]+ [0-9.e-]+ floor\n){2}"
      "floor: the error is within ten times the rounding of the sums in double [^\n]*\n"
      "Rows finer than dl = 0\\.125 m are left out[^\n]*\n$");
  EXPECT_TRUE(std::regex_search(long_bar.out, table)) << long_bar.out;
  EXPECT_EQ(long_bar.err, "");
}

// A table that takes more than a second tells how far it has come, on a
// line of standard error where that is a terminal; the line is blanked
// before each row and at the end. Ctrl-C ends it.
TEST(Compare, ALongConvergenceTableTellsHowFarItHasCome) {
  const std::string png = drive::temp_path("long.png");
  std::remove(png.c_str());
  drive::Pty t({"POTENTIAL_PNG=" + png}, 24, 80, false, {"--view=none", "--convergence"});
  ASSERT_TRUE(t.wait_for("tela):", drive::kPatience));
  t.type("1000000\n");
  // The picture is saved once drawn, before the final key; the table
  // follows the closing text. With the table asked for, this length's
  // picture takes about a second, half a minute and more under
  // ThreadSanitizer on a busy machine: the bound only tells a hang.
  const double hang = 10 * drive::kPatience;
  ASSERT_TRUE(t.wait_until([&] { return std::ifstream(png).good(); }, hang));
  t.type(" ");
  ASSERT_TRUE(t.wait_for("RULE DL MEAN% MAX% ORDER", hang)) << t.output();
  ASSERT_TRUE(t.wait_for("potential: the convergence table, ", 300)) << t.output();
  ASSERT_TRUE(t.wait_for("% done", drive::kPatience)) << t.output();
  const std::string said = t.output().substr(t.output().find("potential: the convergence table"));
  EXPECT_EQ(said.find('\033'), std::string::npos) << "no escape sequence in it";
  t.signal(SIGINT);
  EXPECT_TRUE(t.wait_exit(drive::kPatience));
  EXPECT_NE(t.output().find("RULE DL MEAN% MAX% ORDER"), std::string::npos) << t.output();
}

TEST(Csv, EveryDrawnPixelReadsBackAsThePictureHasIt) {
  const std::string png = drive::temp_path("data.png"), csv = drive::temp_path("data.csv");
  const drive::Batch b = drive::run_batch("101\n", {}, 120, drive::Output::read,
                                          {"--view=none", "-o", png, "--csv=" + csv});
  ASSERT_TRUE(drive::exited_with(b.status, 0)) << b.err;
  drive::Picture p;
  ASSERT_TRUE(drive::read_png(png, &p));
  const float l = 101, x0 = bar_x0(319, l), y0 = bar_y0(199);

  std::ifstream in(csv);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "x,y,v,v_exact,cor,ex_exact,ey_exact");
  // Column by column from the left, each from the bottom up, as drawn.
  for (int c = 1; c <= 318; ++c) {
    for (int r = 198; r >= 1; --r) {
      ASSERT_TRUE(std::getline(in, line)) << "no row for " << c << "," << r;
      int x, y, cor;
      float v;
      char e[64];
      ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%g,%63[^,],%d", &x, &y, &v, e, &cor), 5) << line;
      ASSERT_EQ(x, c) << line;
      ASSERT_EQ(y, r) << line;
      const float yp = float(199 - r);
      ASSERT_EQ(v, potencial(float(c), yp, x0, y0, l)) << line;
      ASSERT_EQ(cor, p.at(c, r)) << line;
      const double want = yp == y0 && c >= x0 && c <= x0 + l
                              ? INFINITY
                              : exact(double(c) - double(x0), yp - double(y0), double(l));
      if (std::isinf(want))
        ASSERT_STREQ(e, "inf") << line;
      else
        ASSERT_NEAR(std::strtod(e, nullptr), want, 1e-7 * want) << line;
    }
  }
  EXPECT_FALSE(std::getline(in, line)) << "a row too many: " << line;
}

TEST(Csv, AFileThatCannotBeWrittenIsReportedAsThePicturesAre) {
  const std::string csv = drive::temp_path("no-such-folder") + "/data.csv";
  const drive::Batch b =
      drive::run_batch("100\n", {}, 120, drive::Output::read,
                       {"--view=none", "-o", drive::temp_path("ok.png"), "--csv=" + csv});
  EXPECT_TRUE(drive::exited_with(b.status, 1)) << b.status;
  EXPECT_EQ(b.err, "potential: cannot save the data to " + csv + ": No such file or directory\n");
  EXPECT_NE(b.out.find("Finalizado em"), std::string::npos);
}

// ---- The probe in the terminal ----------------------------------------------

constexpr char kMouseOn[] = "\033[?1003h";
constexpr char kMouseOff[] = "\033[?1003l";

// The terminal's title as the program last set it, or "".
std::string last_title(const std::string& out) {
  const std::size_t at = out.rfind("\033]2;");
  if (at == std::string::npos) return "";
  return out.substr(at + 4, out.find('\a', at) - at - 4);
}

// The pointer over a cell of an 80 x 24 terminal, where the picture shows
// every fifth pixel, two rows a cell, from row 3 and column 9; the same
// line whether the run keeps the potentials drawn (for the comparison) or
// the probe computes them.
TEST(TerminalProbe, TheTitleDescribesThePixelUnderThePointer) {
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "potentials kept" : "potentials computed by the probe");
    auto args_with = [&](const std::string& png) {
      drive::Args args{"--view=terminal", "-o", png};
      if (kept) args.push_back(drive::kEverySum[0]);
      return args;
    };
    const std::string png = drive::temp_path("probed.png");
    std::remove(png.c_str());
    drive::Pty t({"LC_ALL=C.UTF-8"}, 24, 80, false, args_with(png));
    ASSERT_TRUE(t.wait_for("tela):", drive::kPatience));
    t.type("300\n");
    ASSERT_TRUE(t.wait_for(kMouseOn, drive::kPatience)) << "the mouse is not asked for";
    // The picture drawn whole (and saved), so that every pixel has its values.
    ASSERT_TRUE(t.wait_until([&] { return drive::exists(png); }, drive::kPatience));
    const float l = 300, x0 = bar_x0(319, l), y0 = bar_y0(199);
    struct Case {
      int row, col, x, y;
    } cases[] = {{12, 40, 155, 90}, {22, 72, 315, 190}, {3, 9, 0, 0}, {14, 20, 55, 110}};
    for (const Case& c : cases) {
      const std::string at = "x=" + std::to_string(c.x) + " y=" + std::to_string(c.y) + " |";
      t.type("\033[<35;" + std::to_string(c.col) + ";" + std::to_string(c.row) + "M");
      // The title, whole, once it names the pixel.
      ASSERT_TRUE(t.wait_until(
          [&] {
            const std::size_t at_title = t.output().rfind("\033]2;");
            return at_title != std::string::npos &&
                   t.output().find('\a', at_title) != std::string::npos &&
                   last_title(t.output()).rfind("potential: " + at, 0) == 0;
          },
          drive::kPatience))
          << at << "\n"
          << last_title(t.output());
      const std::string title = last_title(t.output());
      SCOPED_TRACE(title);
      if (c.x == 0) {
        EXPECT_EQ(title, "potential: " + at + " not drawn");
        continue;
      }
      const float v = potencial(float(c.x), float(199 - c.y), x0, y0, l);
      char want[64];
      std::snprintf(want, sizeof want, "| V=%.0f V, exact=", double(v));
      EXPECT_NE(title.find(want), std::string::npos) << want;
      EXPECT_NE(title.find("| cor=" + std::to_string(cor_do_potencial(v))), std::string::npos);
    }
    // Off the picture the title is the terminal's own again; the reports were
    // no keys.
    const std::size_t before = t.output().size();
    t.type("\033[<35;1;1M");
    ASSERT_TRUE(t.wait_until(
        [&] { return t.output().find("\033[23;0t\033[22;0t", before) != std::string::npos; },
        drive::kPatience));
    EXPECT_TRUE(t.still_running_after(0.5)) << "a mouse report counted as a key";
    t.type("k");
    ASSERT_TRUE(t.wait_exit(drive::kPatience));
    EXPECT_TRUE(drive::exited_with(t.status(), 0));
    EXPECT_TRUE(drive::same_modes(t.modes(), t.initial()));
    EXPECT_GT(t.output().rfind(kMouseOff), t.output().rfind(kMouseOn));
  }
}

// However the program ends, the terminal no longer reports the mouse and
// has its own title back.
TEST(TerminalProbe, MouseReportingEndsOnEveryExit) {
  for (const int how : {0, SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(how);
    drive::Pty t({"LC_ALL=C.UTF-8"}, 24, 80, false, {"--view=terminal", drive::kEverySum[0]});
    ASSERT_TRUE(t.wait_for("tela):", drive::kPatience));
    t.type("1000000\n");  // long enough to be drawing still
    ASSERT_TRUE(t.wait_for(kMouseOn, drive::kPatience));
    t.type("\033[<35;40;12M");
    ASSERT_TRUE(t.wait_for("\033]2;potential: x=155 y=90 |", drive::kPatience));
    if (how)
      t.signal(how);
    else
      t.type(" ");
    ASSERT_TRUE(t.wait_exit(drive::kPatience));
    const std::string& out = t.output();
    EXPECT_GT(out.rfind(kMouseOff), out.rfind(kMouseOn));
    EXPECT_GT(out.rfind("\033[23;0t"), out.rfind("\033]2;"));
    EXPECT_TRUE(drive::same_modes(t.modes(), t.initial()));
  }
}

}  // namespace
