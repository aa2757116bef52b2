// The picture file: every palette index of the screen, and the palette,
// read back exactly from the PNG the layer writes.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
