// The report figure, made by the real program and read back: its picture
// area, its equipotentials, its words and its error map.
#include "figure.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "contours.hpp"
#include "drive.hpp"
#include "field.hpp"
#include "vt.hpp"

namespace {

struct Rgb {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t p = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    return {rgb[p], rgb[p + 1], rgb[p + 2]};
  }
};

bool read_rgb(const std::string& path, Rgb* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out->width = int(image.width);
  out->height = int(image.height);
  out->rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

std::string contents(const std::string& path);

// The program drawing a bar of l with no view, saving its screen and a figure.
drive::Batch figure_of(const std::string& length, const drive::Args& options) {
  drive::Args args = {"--view=none"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(length);
  return drive::run_batch("", {}, 60, drive::Output::read, args);
}

figure::Layout layout_of(int scale, figure::Show show) {
  figure::Data d;
  d.width = 320;
  d.height = 200;
  figure::Request r;
  r.scale = scale;
  r.show = show;
  return figure::layout(d, r);
}

// How many of the picture area's pixels differ from the screen's palette
// colours at the scale, in which rows of the screen, and how many of them
// on the bar of 300 itself (row 100, x = 9 to 309).
struct Difference {
  int pixels = 0;
  std::vector<int> rows;
  int on_bar = 0;
};
Difference against_screen(const Rgb& f, const drive::Picture& screen, int x0, int y0, int scale) {
  Difference d;
  for (int y = 0; y < 200; ++y) {
    bool row = false;
    for (int x = 0; x < 320; ++x) {
      const auto& c = screen.palette[std::size_t(screen.at(x, y))];
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx)
          if (f.at(x0 + x * scale + dx, y0 + y * scale + dy) !=
              std::array<int, 3>{c[0], c[1], c[2]}) {
            ++d.pixels;
            row = true;
            d.on_bar += y == 100 && x >= 9 && x <= 309;
          }
    }
    if (row) d.rows.push_back(y);
  }
  return d;
}

TEST(Figure, ThePictureAreaIsTheScreenInItsPaletteColoursAtTheScale) {
  for (int scale : {3, 2}) {
    SCOPED_TRACE(scale);
    const std::string png = drive::temp_path("screen.png"), fig = drive::temp_path("figure.png");
    drive::Args args = {"-o", png, "--figure=" + fig};
    if (scale != 3) args.push_back("--figure-scale=" + std::to_string(scale));
    const drive::Batch b = figure_of("300", args);
    ASSERT_TRUE(drive::exited_with(b.status, 0)) << b.err;
    drive::Picture screen;
    Rgb f;
    ASSERT_TRUE(drive::read_png(png, &screen));
    ASSERT_TRUE(read_rgb(fig, &f));
    const figure::Layout L = layout_of(scale, figure::Show::potential);
    EXPECT_EQ(f.width, L.width);
    EXPECT_EQ(f.height, L.height);
    EXPECT_EQ(against_screen(f, screen, L.potential_x, L.potential_y, scale).pixels, 0);
  }
}

TEST(Figure, EquipotentialsChangeThePictureButNotTheBar) {
  const std::string png = drive::temp_path("screen.png"), fig = drive::temp_path("lines.png");
  const drive::Batch b = figure_of("300", {"-o", png, "--figure=" + fig, "--contours"});
  ASSERT_TRUE(drive::exited_with(b.status, 0)) << b.err;
  drive::Picture screen;
  Rgb f;
  ASSERT_TRUE(drive::read_png(png, &screen));
  ASSERT_TRUE(read_rgb(fig, &f));
  // The screen itself is the same as without lines.
  EXPECT_TRUE(drive::is_whole_picture(png, 300));
  const figure::Layout L = layout_of(3, figure::Show::potential);
  const Difference d = against_screen(f, screen, L.potential_x, L.potential_y, 3);
  EXPECT_GT(d.pixels, 2000);
  EXPECT_EQ(d.on_bar, 0) << "a line over the bar";
  EXPECT_EQ(std::count(d.rows.begin(), d.rows.end(), 100), 1)
      << "no loop closed across the bar's line beyond its charged end";
  EXPECT_GT(d.rows.size(), 150u);
  // Every 20 kV: fewer lines.
  const std::string fig20 = drive::temp_path("lines20.png");
  ASSERT_TRUE(drive::exited_with(
      figure_of("300", {"-o", png, "--figure=" + fig20, "--contours=20"}).status, 0));
  Rgb f20;
  ASSERT_TRUE(read_rgb(fig20, &f20));
  const Difference d20 = against_screen(f20, screen, L.potential_x, L.potential_y, 3);
  EXPECT_GT(d20.pixels, 500);
  EXPECT_LT(d20.pixels, d.pixels * 3 / 4);
}

// The field lines: black on a white casing, over the picture but off the
// bar's row, in every format; with no bar, a note says why there are none.
TEST(Figure, FieldLinesInEveryFormat) {
  const std::string png = drive::temp_path("screen.png"), fig = drive::temp_path("field.png");
  ASSERT_TRUE(drive::exited_with(
      figure_of("300", {"-o", png, "--figure=" + fig, "--field-lines=8"}).status, 0));
  drive::Picture screen;
  Rgb f;
  ASSERT_TRUE(drive::read_png(png, &screen));
  ASSERT_TRUE(read_rgb(fig, &f));
  EXPECT_TRUE(drive::is_whole_picture(png, 300));
  const figure::Layout L = layout_of(3, figure::Show::potential);
  const Difference d = against_screen(f, screen, L.potential_x, L.potential_y, 3);
  EXPECT_GT(d.pixels, 3000);
  EXPECT_EQ(std::count(d.rows.begin(), d.rows.end(), 100), 0) << "a line over the bar's row";
  // Black where the screen is not: the lines' own pixels.
  int black = 0;
  for (int y = 0; y < 200 * 3; ++y)
    for (int x = 0; x < 320 * 3; ++x)
      black +=
          f.at(L.potential_x + x, L.potential_y + y) == std::array<int, 3>{0, 0, 0} &&
          screen.palette[std::size_t(screen.at(x / 3, y / 3))] != std::array<std::uint8_t, 3>{};
  EXPECT_GT(black, 1000);
  // The same lines in the documents: more of the SVG's paths, another PDF.
  std::size_t paths[2] = {};
  std::string pdfs[2];
  for (const bool lines : {false, true}) {
    const std::string svg = drive::temp_path("field.svg"), pdf = drive::temp_path("field.pdf");
    drive::Args args = {"--figure=" + svg};
    if (lines) args.push_back("--field-lines=8");
    ASSERT_TRUE(drive::exited_with(figure_of("300", args).status, 0));
    args[0] = "--figure=" + pdf;
    ASSERT_TRUE(drive::exited_with(figure_of("300", args).status, 0));
    const std::string text = contents(svg);
    for (std::size_t at = text.find("<path"); at != std::string::npos;
         at = text.find("<path", at + 1))
      ++paths[lines];
    const std::string page = drive::temp_path(lines ? "with" : "without");
    ASSERT_EQ(std::system(("pdftoppm -png -r 36 -singlefile " + pdf + " " + page).c_str()), 0);
    pdfs[lines] = contents(page + ".png");
  }
  EXPECT_GT(paths[1], paths[0]);
  EXPECT_NE(pdfs[1], pdfs[0]);
  // A bar of no length: no lines, and why, after the title.
  const std::string none = drive::temp_path("none.svg");
  ASSERT_TRUE(drive::exited_with(figure_of("0", {"--figure=" + none, "--field-lines"}).status, 0));
  EXPECT_NE(contents(none).find("no field lines: a bar of length 0 or less has no charge"),
            std::string::npos);
}

TEST(Figure, MarchingSquaresFindsTheLevelBetweenTheValues) {
  // A ramp in x: the level 2.5 crosses halfway between columns 2 and 3 on
  // every row; a single peak gives a closed diamond.
  std::vector<double> ramp;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 5; ++i) ramp.push_back(i);
  const auto s = contours::march(ramp, 5, 4, 2.5);
  ASSERT_EQ(s.size(), 3u);
  for (const auto& g : s) {
    EXPECT_DOUBLE_EQ(g.x0, 2.5);
    EXPECT_DOUBLE_EQ(g.x1, 2.5);
    EXPECT_DOUBLE_EQ(std::fabs(g.y1 - g.y0), 1.0);
  }
  const std::vector<double> peak = {0, 0, 0, 0, 4, 0, 0, 0, 0};
  const auto diamond = contours::march(peak, 3, 3, 1);
  ASSERT_EQ(diamond.size(), 4u);
  for (const auto& g : diamond)
    for (double c : {g.x0, g.y0, g.x1, g.y1}) EXPECT_TRUE(c == 1 || c == 0.25 || c == 1.75) << c;
  // A value that is not a number leaves its cells out.
  std::vector<double> gap = ramp;
  gap[2] = NAN;
  EXPECT_EQ(contours::march(gap, 5, 4, 2.5).size(), 2u);
  EXPECT_EQ(contours::levels(10, 0, 120),
            (std::vector<double>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}));
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Figure, SvgAndPdfAreDocumentsThatNameTheirUnits) {
  const std::string svg = drive::temp_path("figure.svg"), pdf = drive::temp_path("figure.pdf");
  ASSERT_TRUE(drive::exited_with(figure_of("300", {"--figure=" + svg, "--contours"}).status, 0));
  ASSERT_TRUE(drive::exited_with(figure_of("300", {"--figure=" + pdf, "--show=both"}).status, 0));
  EXPECT_EQ(std::system(("xmllint --noout " + svg).c_str()), 0) << "the SVG does not parse";
  const std::string text = contents(svg);
  EXPECT_NE(text.find("<title>Potential of a bar of 300 m charged as \u03bb = k\u00b7s (s from its "
                      "left end)</title>"),
            std::string::npos);
  for (const char* word : {"30 kV", "120 kV", "metres along the bar", "metres off the bar's line",
                           "black: index 0", "16 (7.53 to 8.00 kV)", "248 to 255"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
  // The equipotentials' labels, which the colour bar has none of: texts of
  // their own, a line each of the document's description.
  const std::size_t desc = text.find("<desc>") + 6;
  const std::string described = "\n" + text.substr(desc, text.find("</desc>") - desc);
  for (const char* word : {"20 kV", "50 kV", "110 kV"})
    EXPECT_NE(described.find("\n" + std::string(word) + "\n"), std::string::npos) << word;
  EXPECT_NE(text.find("image-rendering:pixelated"), std::string::npos);
  const std::string words = drive::temp_path("figure.txt");
  ASSERT_EQ(std::system(("pdftotext " + pdf + " " + words).c_str()), 0);
  const std::string pdf_text = contents(words);
  for (const char* word : {"kV", "metres along the bar", "1e-2 %", "10 %", "bar of 300 m"})
    EXPECT_NE(pdf_text.find(word), std::string::npos) << word;
}

// The words of a figure: the SVG's description, a line each.
std::string described(const std::string& svg) {
  const std::string text = contents(svg);
  const std::size_t desc = text.find("<desc>") + 6;
  return "\n" + text.substr(desc, text.find("</desc>") - desc);
}

// A figure's words are in the run's language: its title (the SVG's
// <title>), its axes' titles and its colour bars' notes (lines of its
// <desc>); English in the C locale, Portuguese under a Portuguese one.
TEST(Figure, ItsWordsAreInTheRunsLanguage) {
  const std::string pt = drive::portuguese_locale(true);
  ASSERT_NE(pt, "") << "no Portuguese locale in UTF-8: scripts/install-deps.sh --check makes one";
  const struct {
    std::string english, portuguese;  // a line begins so
  } lines[] = {
      {"<title>Potential and its relative error, bar of 300 m charged as λ = k·s (s from its "
       "left end)</title>\n",
       "<title>Potencial e seu erro relativo, barra de 300 m carregada com λ = k·s (s a partir "
       "da extremidade esquerda)</title>\n"},
      {"metres along the bar, from its left end\n",
       "metros ao longo da barra, a partir da extremidade esquerda\n"},
      {"metres off the bar's line\n", "metros a partir da linha da barra\n"},
      {"black: index 0 (up to ", "preto: índice 0 (até "},
      {"|V − exact| / exact, logarithmic; white: the bar itself",
       "|V − exato| / exato, logarítmica; branco: a própria barra"},
  };
  for (const auto& [locale, portuguese] :
       {std::pair{std::string("C"), false}, std::pair{pt, true}}) {
    const std::string svg = drive::temp_path("words-" + locale + ".svg");
    const drive::Batch b =
        drive::run_batch("", {"LC_ALL=" + locale}, 60, drive::Output::read,
                         {"--view=none", "--contours", "--show=both", "--figure=" + svg, "300"});
    ASSERT_TRUE(drive::exited_with(b.status, 0)) << b.err;
    const std::string text = "\n" + drive::read_file(svg);
    for (const auto& line : lines) {
      const std::string& want = portuguese ? line.portuguese : line.english;
      EXPECT_NE(text.find("\n" + want), std::string::npos) << locale << ": " << want;
    }
  }
}

// A vector figure is made for a report's page: 16 cm wide (453.5 pt), in
// the PDF and the SVG alike, whatever it shows, its words 8 to 10 pt;
// --figure-scale still sizes it when asked.
TEST(Figure, AVectorFigureFitsAReportsTextColumn) {
  for (const char* show : {"--show=potential", "--show=both"}) {
    SCOPED_TRACE(show);
    const std::string pdf = drive::temp_path("page.pdf"), svg = drive::temp_path("page.svg");
    ASSERT_TRUE(drive::exited_with(
        figure_of("300", {"--figure=" + pdf, show, "--contours", "--field-lines"}).status, 0));
    ASSERT_TRUE(drive::exited_with(figure_of("300", {"--figure=" + svg, show}).status, 0));
    const std::string info = drive::temp_path("page.info");
    ASSERT_EQ(std::system(("pdfinfo " + pdf + " >" + info).c_str()), 0);
    std::smatch m;
    const std::string about = contents(info);
    ASSERT_TRUE(std::regex_search(about, m, std::regex(R"(Page size: +([0-9.]+) x ([0-9.]+) pts)")))
        << about;
    EXPECT_NEAR(std::stod(m[1]), 16 / 2.54 * 72, 0.5);
    EXPECT_LT(std::stod(m[2]), 16 / 2.54 * 72);
    EXPECT_NE(contents(svg).find(" width=\"453.543307pt\""), std::string::npos);
    // Each word's box as pdftotext finds it is about 1.163 times its size
    // in DejaVu Sans (its width, for the axis's title set upright).
    const std::string boxes = drive::temp_path("page.html");
    ASSERT_EQ(std::system(("pdftotext -bbox " + pdf + " " + boxes).c_str()), 0);
    const std::string html = contents(boxes);
    const std::regex word(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    int words = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word);
         it != std::sregex_iterator(); ++it) {
      const double w = std::stod((*it)[3]) - std::stod((*it)[1]),
                   h = std::stod((*it)[4]) - std::stod((*it)[2]);
      // The title of the axis off the bar's line, set upright: its width.
      const std::string text = (*it)[5];
      const bool upright = w < h && (text == "metres" || text == "off" || text == "the" ||
                                     text == "bar&apos;s" || text == "line");
      const double size = (upright ? w : h) / 1.163;
      EXPECT_TRUE(size >= 7.95 && size <= 10.05) << (*it)[5] << ": " << size << " pt";
      ++words;
    }
    EXPECT_GT(words, 30);
  }
  // Asked for a scale, a vector figure has it: 3 points a screen pixel.
  const std::string big = drive::temp_path("big.svg");
  ASSERT_TRUE(
      drive::exited_with(figure_of("300", {"--figure=" + big, "--figure-scale=3"}).status, 0));
  const figure::Layout L = layout_of(3, figure::Show::potential);
  char width[64];
  std::snprintf(width, sizeof width, " width=\"%gpt\"", L.width);
  EXPECT_NE(contents(big).find(width), std::string::npos) << width;
}

// At the size of a report's page the picture's pixels stay squares with
// edges of their own, however a reader renders it: each panel's picture is
// an image of at least four pixels to a point (288 a inch), never to be
// smoothed (a reader such as poppler smooths an image it enlarges less than
// four times, which a screen pixel of about 1.2 points would be at any
// common resolution).
TEST(Figure, AVectorFiguresPictureStaysCrisp) {
  for (const char* show : {"--show=potential", "--show=both"}) {
    SCOPED_TRACE(show);
    const std::string pdf = drive::temp_path("crisp.pdf"), list = drive::temp_path("crisp.list");
    ASSERT_TRUE(drive::exited_with(figure_of("300", {"--figure=" + pdf, show}).status, 0));
    ASSERT_EQ(std::system(("pdfimages -list " + pdf + " >" + list).c_str()), 0);
    std::istringstream rows(contents(list));
    std::string row;
    int images = 0;
    while (std::getline(rows, row)) {
      std::istringstream in(row);
      std::string page, num, type, width, height, color, comp, bpc, enc, interp, object, id;
      double xppi = 0, yppi = 0;
      if (!(in >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >>
            object >> id >> xppi >> yppi) ||
          type != "image")
        continue;
      ++images;
      EXPECT_GE(xppi, 288) << row;
      EXPECT_GE(yppi, 288) << row;
      EXPECT_EQ(interp, "no") << row;
    }
    EXPECT_EQ(images, std::string(show) == "--show=both" ? 2 : 1);
  }
}

// The bar is drawn to the picture's scale in a strip above it, a wedge from
// a point at its uncharged left end to its charged right end, as its charge
// grows; a bar longer than the screen fills the strip, one of no length
// draws none; the title says the charge law.
TEST(Figure, TheBarIsDrawnAboveThePictureAsAWedgeThatGrowsToItsChargedEnd) {
  const figure::Layout L = layout_of(3, figure::Show::potential);
  const std::array<int, 3> grey{140, 140, 140}, white{255, 255, 255};
  const int mid = int(L.potential_y - L.sizes.strip / 2);
  auto u = [&](double field_x) { return int(L.potential_x + (field_x + 0.5) * 3); };
  struct Case {
    const char* length;
    std::vector<std::pair<double, std::array<int, 3>>> at;  // field x along the strip's middle
  } cases[] = {
      {"300", {{5, white}, {100, grey}, {306, grey}, {313, white}}},    // from 9 to 309
      {"100", {{105, white}, {160, grey}, {206, grey}, {213, white}}},  // from 109 to 209
      {"500", {{100, grey}, {160, grey}, {318, grey}}},                 // from -91 to 409
      {"0", {{1, white}, {160, white}, {318, white}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string fig = drive::temp_path("bar.png");
    ASSERT_TRUE(drive::exited_with(figure_of(c.length, {"--figure=" + fig}).status, 0));
    Rgb f;
    ASSERT_TRUE(read_rgb(fig, &f));
    for (const auto& [x, colour] : c.at) EXPECT_EQ(f.at(u(x), mid), colour) << "at x=" << x;
    // Thin at the left end, thick at the right.
    if (std::string(c.length) == "300") {
      int left = 0, right = 0;
      for (int y = int(L.potential_y - L.sizes.strip); y < int(L.potential_y); ++y) {
        left += f.at(u(40), y) == grey;
        right += f.at(u(300), y) == grey;
      }
      EXPECT_LT(left * 3, right);
    }
  }
  const std::string svg = drive::temp_path("law.svg");
  ASSERT_TRUE(drive::exited_with(figure_of("300", {"--figure=" + svg, "--show=error"}).status, 0));
  EXPECT_NE(contents(svg).find("<title>Relative error |V \u2212 exact| / exact, bar of 300 m "
                               "charged as \u03bb = k\u00b7s</title>"),
            std::string::npos);
}

// The error map's scale spans its errors in whole decades, at most eight,
// and a clipped end says so.
TEST(Figure, TheErrorMapsScaleSpansItsErrorsInWholeDecades) {
  struct Case {
    std::vector<double> errors;
    int low, high;
    bool below, above;
    std::string first, last;
  } cases[] = {
      {{0.02, 4.6, INFINITY, NAN}, -2, 1, false, false, "1e-2 %", "10 %"},
      {{0.5, 0.7}, -1, 0, false, false, "1e-1 %", "1 %"},
      {{1, 1}, 0, 1, false, false, "1 %", "10 %"},
      {{3e-12, 0.4}, -8, 0, true, false, "\u2264 1e-8 %", "1 %"},
      {{0, 0.4}, -1, 0, true, false, "\u2264 1e-1 %", "1 %"},
      {{50, 350}, 1, 2, false, true, "10 %", "\u2265 100 %"},
      {{}, -6, 1, false, false, "1e-6 %", "10 %"},
  };
  for (const Case& c : cases) {
    const figure::ErrorScale s = figure::error_scale(c.errors);
    SCOPED_TRACE(c.first + " to " + c.last);
    EXPECT_EQ(s.low, c.low);
    EXPECT_EQ(s.high, c.high);
    EXPECT_EQ(s.below, c.below);
    EXPECT_EQ(s.above, c.above);
    EXPECT_EQ(figure::decade_label(s, s.low), c.first);
    EXPECT_EQ(figure::decade_label(s, s.high), c.last);
  }
  // The program's figures: a bar of 300 from 1e-2 % to 10 %, not one
  // green; one of 2e7, whose sum stops, at about 100 % everywhere.
  for (const auto& [length, first, last] : {std::tuple{"300", "1e-2 %", "10 %"},
                                            {"1000000", "1e-1 %", "1 %"},
                                            {"2e7", "10 %", "100 %"}}) {
    SCOPED_TRACE(length);
    const std::string svg = drive::temp_path("scale.svg");
    ASSERT_TRUE(
        drive::exited_with(figure_of(length, {"--figure=" + svg, "--show=error"}).status, 0));
    const std::string words = described(svg);
    EXPECT_NE(words.find(std::string("\n") + first + "\n"), std::string::npos) << words;
    EXPECT_NE(words.find(std::string("\n") + last + "\n"), std::string::npos) << words;
    EXPECT_EQ(words.find("\n1e-6 %\n"), std::string::npos) << words;
  }
}

// A figure with nothing to see on the colour scale says so after its
// title, and draws its equipotentials at round levels of the field's own
// range; a length that is no finite number too, with an axis of metres
// from the screen's middle.
TEST(Figure, AFigureWithNothingToSeeSaysSo) {
  struct Case {
    std::string length;
    std::vector<std::string> words;
  } cases[] = {
      {"1000",
       {"every pixel is at or above 120 kV, the colour scale's top (black)",
        "equipotentials at round levels of the field's own range", "\n200 kV\n", "\n400 kV\n"}},
      {"1000000", {"every pixel is at or above 120 kV", "\n800 MV\n"}},
      {"0",
       {"a bar of length 0 or less has no charge: every pixel is at 0 V",
        "no equipotentials: the potential is the same everywhere"}},
      {"-50", {"a bar of length 0 or less has no charge"}},
      {"1e40",
       {"bar of no finite length", "its length is not a finite number: no bar is drawn",
        "metres from the screen's middle column", "\n-100\n", "\n100\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string svg = drive::temp_path("nothing.svg");
    const drive::Batch b =
        drive::run_batch("", {}, 60, drive::Output::read,
                         {"--view=none", "--figure=" + svg, "--contours", "--", c.length});
    ASSERT_TRUE(drive::exited_with(b.status, 0)) << b.err;
    const std::string text = contents(svg) + described(svg);
    for (const std::string& w : c.words) EXPECT_NE(text.find(w), std::string::npos) << w;
  }
  // A picture on the scale says nothing of the kind.
  const std::string svg = drive::temp_path("something.svg");
  ASSERT_TRUE(drive::exited_with(figure_of("300", {"--figure=" + svg, "--contours"}).status, 0));
  EXPECT_EQ(contents(svg).find("every pixel"), std::string::npos);
  EXPECT_EQ(contents(svg).find("own range"), std::string::npos);
}

// Every level drawn is labelled, in the README's figure too (a bar of 300 at
// twice the screen, beside its error map), where 90 and 110 kV were not.
TEST(Figure, EveryLevelDrawnIsLabelled) {
  const std::string svg = drive::temp_path("labels.svg");
  ASSERT_TRUE(drive::exited_with(
      figure_of("300", {"--figure=" + svg, "--figure-scale=2", "--show=both", "--contours"}).status,
      0));
  const std::string words = described(svg);
  for (int kv = 20; kv <= 110; kv += 10)
    EXPECT_NE(words.find("\n" + std::to_string(kv) + " kV\n"), std::string::npos) << kv;
}

TEST(Figure, TheErrorMapsColourGrowsWithTheError) {
  const std::string fig = drive::temp_path("error.png");
  ASSERT_TRUE(drive::exited_with(figure_of("300", {"--figure=" + fig, "--show=error"}).status, 0));
  Rgb f;
  ASSERT_TRUE(read_rgb(fig, &f));
  const figure::Layout L = layout_of(3, figure::Show::error);
  ASSERT_LT(L.potential_x, 0);
  // Screen pixels from small errors to large ones (the charged end).
  const float l = 300, x0 = bar_x0(319, l);
  struct Pixel {
    int x, y;
    double error;
  };
  std::vector<Pixel> pixels;
  for (auto [x, y] : {std::pair{150, 60}, {60, 10}, {250, 90}, {300, 98}, {309, 101}, {1, 1}}) {
    const float xp = float(x), yp = float(199 - y);
    const double e = exact_potential(xp, yp, x0, 99, l);
    pixels.push_back({x, y, std::fabs(potencial(xp, yp, x0, 99, l) - e) / e});
  }
  std::sort(pixels.begin(), pixels.end(), [](auto& a, auto& b) { return a.error < b.error; });
  ASSERT_LT(pixels.front().error * 20, pixels.back().error);
  // The map's scale spans the errors of every pixel off the bar.
  std::vector<double> all;
  for (int x = 1; x <= 318; ++x)
    for (int y = 1; y <= 198; ++y) {
      const float xp = float(x), yp = float(199 - y);
      if (on_the_bar(xp, yp, x0, 99, l)) continue;
      const double e = exact_potential(xp, yp, x0, 99, l);
      all.push_back(std::fabs(potencial(xp, yp, x0, 99, l) - e) / e * 100);
    }
  const figure::ErrorScale scale = figure::error_scale(all);
  // Luminance rises along the colour map, from violet to yellow.
  double last = -1;
  for (const Pixel& p : pixels) {
    const auto c = f.at(L.error_x + p.x * 3 + 1, L.error_y + p.y * 3 + 1);
    const double luminance = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    EXPECT_GT(luminance, last) << p.x << "," << p.y << " error " << p.error;
    last = luminance;
    const auto want = figure::error_colour(p.error * 100, scale);
    EXPECT_EQ(c, (std::array<int, 3>{want[0], want[1], want[2]}));
  }
  // The bar's row is marked as infinite (white); the undrawn edge is black.
  EXPECT_EQ(f.at(L.error_x + 150 * 3 + 1, L.error_y + 100 * 3 + 1),
            (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(f.at(L.error_x + 1, L.error_y + 1), (std::array<int, 3>{0, 0, 0}));
}

// A figure that cannot be made (here its drawing module is not beside the
// program) is a file not saved: one line says why, the picture is still
// saved, and the run ends with status 1.
TEST(Figure, OneThatCannotBeMadeIsSaidAndTheRunEndsWithOne) {
  const std::string dir = drive::temp_path("alone");
  const std::string figure = dir + "/figure.png", png = dir + "/map.png", err = dir + "/err";
  const std::string run = "rm -rf '" + dir + "' && mkdir '" + dir + "' && cp '" + POTENTIAL_BINARY +
                          "' '" + dir + "/' && '" + dir + "/potential' --view=none -o '" + png +
                          "' --figure='" + figure + "' 100 </dev/null >/dev/null 2>'" + err + "'";
  const int status = std::system(run.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(err);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(said.rfind("potential: cannot save the figure to " + figure + ": ", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(std::ifstream(png).good());
  EXPECT_FALSE(std::ifstream(figure).good());
}

// The figure is drawn in a process of its own, so that a failure inside
// its libraries (pango, fontconfig, cairo) cannot take the program down:
// here a module that ends its process as GLib does when no thread can be
// had. It is one line of the program's, with the library's last words, and
// status 1; the picture is saved, and the terminal the picture was drawn in
// is left as it was found.
TEST(Figure, ADrawingThatFailsInsideItsLibrariesIsAFigureNotSaved) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under the sanitizers the figure is drawn in the program's process";
#endif
  namespace fs = std::filesystem;
  const fs::path dir = drive::temp_path("failing-figure");
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(POTENTIAL_BINARY, dir / "potential");
  fs::copy_file(CRASHING_FIGURE_MODULE, dir / "potential-figure.so");
  const std::string png = (dir / "map.png").string(), fig = (dir / "figure.pdf").string();
  const std::string said = "potential: cannot save the figure to " + fig +
                           ": its drawing ended by SIGTRAP (Trace/breakpoint trap): (process:1): "
                           "GLib-ERROR **: creating thread '[pango] FcInit': Error creating "
                           "thread: Resource temporarily unavailable\n";
  const drive::Batch b =
      drive::run_batch("", {}, 60, drive::Output::read,
                       {"--view=none", "-o", png, "--figure=" + fig, "100"}, dir / "potential");
  EXPECT_TRUE(drive::exited_with(b.status, 1)) << b.status << " " << b.err;
  EXPECT_EQ(b.err, said);
  EXPECT_TRUE(drive::is_whole_picture(png, 100));
  EXPECT_FALSE(fs::exists(fig));
  // In the terminal view.
  fs::remove(png);
  drive::Pty t({"POTENTIAL_PNG=" + png, "LC_ALL=C.UTF-8"}, 24, 80, false,
               {"--view=terminal", "--figure=" + fig, "100"}, false, (dir / "potential").string());
  ASSERT_TRUE(t.wait_until([&] { return drive::exists(png); }, drive::kPatience)) << t.output();
  t.type(" ");
  ASSERT_TRUE(t.wait_exit(drive::kPatience));
  EXPECT_TRUE(drive::exited_with(t.status(), 1)) << t.status();
  EXPECT_TRUE(drive::same_modes(t.modes(), t.initial()));
  vt::Terminal term(24, 80);
  term.feed(t.output());
  EXPECT_EQ(term.alt_entered, 1);
  EXPECT_FALSE(term.on_alt);
  EXPECT_TRUE(term.cursor_visible);
  EXPECT_NE(t.output().find(said.substr(0, said.size() - 1)), std::string::npos) << t.output();
}

// The same with the real libraries, where no thread can be had: a user
// limited to three processes, the program on one core (one thread of its
// own beside its main one), so that the drawing's process is the third and
// pango's first thread finds no room (or, on a machine where the limit is
// met sooner, the drawing's process none).
TEST(Figure, NoThreadForTheDrawingsLibrariesIsAFigureNotSaved) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers start threads of their own";
#endif
  if (geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "a limit on processes binds a user of its own: needs root and setpriv";
  namespace fs = std::filesystem;
  // A folder of its own that the other user may write in (the test's
  // folder is the test's alone).
  const fs::path dir = fs::temp_directory_path() / ("potential-figure-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);
  const std::string png = (dir / "map.png").string(), fig = (dir / "figure.pdf").string(),
                    err = (dir / "err").string();
  const std::string run =
      "setpriv --reuid=65534 --regid=65534 --clear-groups bash -c 'ulimit -u 3; "
      "exec taskset -c 0 " +
      std::string(POTENTIAL_BINARY) + " --view=none -o " + png + " --figure=" + fig +
      " 300' </dev/null >/dev/null 2>" + err;
  const int status = std::system(run.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string said = contents(err);
  EXPECT_EQ(said.rfind("potential: cannot save the figure to " + fig + ": ", 0), 0u) << said;
  EXPECT_TRUE(said.find("its drawing ended by SIGTRAP") != std::string::npos ||
              said.find("cannot start its drawing") != std::string::npos)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(drive::is_whole_picture(png, 300));
  fs::remove_all(dir);
}

TEST(Figure, AnUnknownFormatIsAMistakeOnTheCommandLine) {
  const drive::Batch b = figure_of("300", {"--figure=map.gif"});
  EXPECT_TRUE(drive::exited_with(b.status, 2));
  EXPECT_NE(b.err.find("map.gif"), std::string::npos) << b.err;
}

}  // namespace
