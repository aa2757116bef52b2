// The screen the layer keeps, and the picture file: every palette index of
// the screen, and the palette, read back exactly from the PNG it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drive.hpp"
#include "platform.hpp"

namespace {

TEST(Png, EveryIndexAndThePaletteReadBack) {
  // Every index, in runs and alone: long runs of one hue as the pictures
  // have, and a pixel of each index beside its neighbours' differing ones.
  cg::Screen screen;
  for (int y = 0; y < cg::Screen::height; ++y)
    for (int x = 0; x < cg::Screen::width; ++x)
      screen.put(x, y, y < 100 ? (x / 8 + y) & 255 : (x * 7 + y * 13) & 255);
  const std::string png = drive::temp_path("every-index.png");
  std::string why;
  ASSERT_TRUE(cg::save_png(screen, cg::vga_palette(), png.c_str(), &why)) << why;
  drive::Picture p;
  ASSERT_TRUE(drive::read_png(png, &p));
  ASSERT_EQ(p.width, cg::Screen::width);
  ASSERT_EQ(p.height, cg::Screen::height);
  int wrong = 0;
  for (int y = 0; y < cg::Screen::height; ++y)
    for (int x = 0; x < cg::Screen::width; ++x)
      if (p.at(x, y) != screen.at(x, y) && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " reads " << p.at(x, y) << ", not "
                      << int(screen.at(x, y));
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(p.palette.size(), 256u);
  for (std::size_t i = 0; i < 256; ++i) {
    const cg::Rgb c = cg::vga_palette()[i];
    EXPECT_EQ(p.palette[i], (std::array<std::uint8_t, 3>{c.r, c.g, c.b})) << "colour " << i;
  }
}

// A column put in one go sets what putting each of its pixels sets, clipped
// the same way, and counts as one change when any of it is on the screen.
TEST(Screen, AColumnAtOnceIsEachOfItsPixels) {
  const std::vector<int> rows = {198, 197, 100, 0, -1, 200, 199, 5};
  const std::vector<std::int16_t> colours = {1, 2, 255, 17, 9, 9, 40, 0};
  for (const int x : {-1, 0, 159, 319, 320}) {
    for (const std::size_t n : {std::size_t(0), std::size_t(5), rows.size()}) {
      cg::Screen each, column;
      for (std::size_t i = 0; i < n; ++i) each.put(x, rows[i], colours[i]);
      const std::uint64_t before = column.changes();
      column.put_column(x, rows.data(), colours.data(), n);
      const bool seen = n > 0 && x >= 0 && x < cg::Screen::width;
      EXPECT_EQ(column.changes() - before, seen ? 1u : 0u) << "x=" << x << " n=" << n;
      for (int px = 0; px < cg::Screen::width; ++px) {
        ASSERT_EQ(column.column_written(px), each.column_written(px)) << "x=" << x << " n=" << n;
        for (int y = 0; y < cg::Screen::height; ++y)
          ASSERT_EQ(column.at(px, y), each.at(px, y)) << px << "," << y << " x=" << x;
      }
    }
  }
}

}  // namespace
