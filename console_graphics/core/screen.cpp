/*
 * Computes the 256-colour palette once, at its first use, and hands that same table to the views,
 * the PNG writer and palette(). Separately keeps the list of drivers the program installs, from
 * which initgraph picks one before any view opens. A driver's number is its place in that list
 * plus first_installed, so installing and choosing must count alike.
 */
#include "screen.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "language.hpp"
#include "platform.hpp"

namespace cg {
namespace {

// A level of the 6-bit DAC (0..63) as 8 bits.
std::uint8_t eight_bits(int level) { return std::uint8_t(std::lround(level * 255.0 / 63.0)); }

// Entries are appended in index order: 16 text colours, 16 greys, nine runs of 24 (32 to 247),
// then black up to 255. Reordering any step would change the colour of pixels already drawn by
// index.
Palette make_vga_palette() {
  Palette p{};
  int n = 0;
  auto add = [&](int r, int g, int b) {
    p[std::size_t(n++)] = {eight_bits(r), eight_bits(g), eight_bits(b)};
  };

  static const int text[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                  {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                  {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  for (const auto& c : text) add(c[0], c[1], c[2]);

  static const int greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int g : greys) add(g, g, g);

  // Intensity high, medium, low; in each, saturation high, medium, low.
  static const int runs[9][5] = {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                 {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                 {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  for (const auto& lv : runs) {
    // From blue: red rises, blue falls, green rises, red falls, blue rises,
    // green falls, one level a step.
    int c[3] = {lv[0], lv[0], lv[4]};
    add(c[0], c[1], c[2]);
    // Each leg starts one level past the value its channel already holds, so no colour comes twice
    // in a row. The last stops at level 1, since level 0 would repeat the run's first colour: 1 +
    // 5 * 4 + 3 = 24.
    const struct {
      int channel, from, to;
    } legs[6] = {{0, 1, 4}, {2, 3, 0}, {1, 1, 4}, {0, 3, 0}, {2, 1, 4}, {1, 3, 1}};
    for (const auto& leg : legs) {
      const int step = leg.to > leg.from ? 1 : -1;
      for (int i = leg.from;; i += step) {
        c[leg.channel] = lv[i];
        add(c[0], c[1], c[2]);
        if (i == leg.to) break;
      }
    }
  }
  while (n < 256) add(0, 0, 0);
  return p;
}

}  // namespace

const Palette& vga_palette() {
  static const Palette p = make_vga_palette();
  return p;
}

}  // namespace cg

namespace cg::drivers {
namespace {

struct Driver {
  std::string name;
  int (*detect)();
};

std::vector<Driver>& installed() {
  static std::vector<Driver> d;
  return d;
}

}  // namespace

int install(const char* name, int (*detect)()) {
  installed().push_back({name ? name : "", detect});
  return first_installed + int(installed().size()) - 1;
}

// Fills *choice only on success; on failure the reason is in *why.
bool choose(int driver, int mode, Choice* choice, std::string* why) {
  const auto& d = installed();
  int chosen = -1;
  // Driver 0 asks each detect function in order of installation; the first result of 0 or more
  // wins and replaces the caller's mode.
  if (driver == 0) {
    for (std::size_t i = 0; i < d.size() && chosen < 0; ++i) {
      const int m = d[i].detect ? d[i].detect() : -1;
      if (m >= 0) {
        chosen = int(i);
        mode = m;
      }
    }
  } else {
    chosen = driver - first_installed;
  }
  if (chosen < 0 || chosen >= int(d.size())) {
    *why = tr("no graphics driver answered");
    return false;
  }
  const std::string& name = d[std::size_t(chosen)].name;
  const std::string svga256 = "SVGA256";
  // Only the installed name is upper-cased, so the constant must stay in capitals; "svga256"
  // matches, "SVGA256x" differs in length and does not.
  const bool is_svga256 = std::equal(name.begin(), name.end(), svga256.begin(), svga256.end(),
                                     [](char a, char b) { return std::toupper(a) == b; });
  if (!is_svga256) {
    *why = format(tr("there is no driver named \"%s\""), name.c_str());
    return false;
  }
  if (mode != 0) {
    *why = format(tr("SVGA256 has no mode %d"), mode);
    return false;
  }
  choice->driver = first_installed + chosen;
  choice->mode = mode;
  return true;
}

}  // namespace cg::drivers
