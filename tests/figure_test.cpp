// The report figure, made by the real program and read back: its picture
// area, its equipotentials, its words and its error map.
#include "figure.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "contours.hpp"
#include "drive.hpp"
#include "field.hpp"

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
  EXPECT_NE(text.find("<title>Potential around a charged bar of 300 m</title>"), std::string::npos);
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
  for (const char* word : {"kV", "metres along the bar", "1e-6 %", "10 %", "bar of 300 m"})
    EXPECT_NE(pdf_text.find(word), std::string::npos) << word;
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
  // Luminance rises along the colour map, from violet to yellow.
  double last = -1;
  for (const Pixel& p : pixels) {
    const auto c = f.at(L.error_x + p.x * 3 + 1, L.error_y + p.y * 3 + 1);
    const double luminance = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    EXPECT_GT(luminance, last) << p.x << "," << p.y << " error " << p.error;
    last = luminance;
    EXPECT_EQ(c, (std::array<int, 3>{figure::error_colour(p.error * 100)[0],
                                     figure::error_colour(p.error * 100)[1],
                                     figure::error_colour(p.error * 100)[2]}));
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

TEST(Figure, AnUnknownFormatIsAMistakeOnTheCommandLine) {
  const drive::Batch b = figure_of("300", {"--figure=map.gif"});
  EXPECT_TRUE(drive::exited_with(b.status, 2));
  EXPECT_NE(b.err.find("map.gif"), std::string::npos) << b.err;
}

}  // namespace
