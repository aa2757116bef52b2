#include "figure.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "contours.hpp"

namespace figure {

Sizes sizes(int scale) {
  // They grow with the scale, from a floor that stays legible.
  const int f = std::max(10, 4 * scale);
  return {f, 6 * f, 3 * f, 4 * f, 3 * f / 2, 3 * f / 2, 2 * f, 6 * f, 2 * f, f};
}

Layout layout(const Data& d, const Request& r) {
  const Sizes s = sizes(r.scale);
  const int pw = d.width * r.scale, ph = d.height * r.scale;
  const int panels = r.show == Show::both ? 2 : 1;
  Layout L;
  L.width = s.left + panels * pw + (panels - 1) * s.gap + s.right;
  L.height = s.top + ph + s.axis + s.bar + s.labels + s.note + s.bottom;
  const int first_x = s.left, second_x = s.left + pw + s.gap;
  if (r.show != Show::error) {
    L.potential_x = first_x;
    L.potential_y = s.top;
  }
  if (r.show != Show::potential) {
    L.error_x = r.show == Show::both ? second_x : first_x;
    L.error_y = s.top;
  }
  return L;
}

std::array<std::uint8_t, 3> error_colour(double percent) {
  // viridis at ten evenly spaced places, linearly between them.
  static const std::uint8_t stops[10][3] = {
      {0x44, 0x01, 0x54}, {0x48, 0x28, 0x78}, {0x3E, 0x4A, 0x89}, {0x31, 0x68, 0x8E},
      {0x26, 0x82, 0x8E}, {0x1F, 0x9E, 0x89}, {0x35, 0xB7, 0x79}, {0x6D, 0xCD, 0x59},
      {0xB4, 0xDE, 0x2C}, {0xFD, 0xE7, 0x25}};
  double t = percent > 0 ? (std::log10(percent) + 6) / 7 : 0;
  t = std::clamp(t, 0.0, 1.0) * 9;
  const int k = std::min(8, int(t));
  const double f = t - k;
  std::array<std::uint8_t, 3> c;
  for (int i = 0; i < 3; ++i)
    c[std::size_t(i)] =
        std::uint8_t(std::lround(stops[k][i] + f * (stops[k + 1][i] - stops[k][i])));
  return c;
}

}  // namespace figure

// ---- The drawing, in a module of its own ----------------------------------
//
// cairo and pango come with some thirty libraries: they are loaded, with
// the module that draws (figure_cairo.cpp), only when a figure is made
// (module.hpp), so that every other run starts without them.

#if defined(POTENTIAL_FIGURE_MODULE) && defined(POTENTIAL_FIGURE_MODULE_INSTALLED)

#include "module.hpp"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig, under pango, keeps its caches of fonts until the process ends:
// not a leak of the program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace figure {

std::string render(const Data& d, const Request& r, std::string* why) {
  using Draw = void (*)(const Data* d, const Request* r, std::string* bytes, std::string* why);
  const auto draw = reinterpret_cast<Draw>(cg::module_entry(
      {POTENTIAL_FIGURE_MODULE, POTENTIAL_FIGURE_MODULE_INSTALLED}, "potential_draw_figure", why));
  std::string bytes;
  if (draw) draw(&d, &r, &bytes, why);
  return bytes;
}

}  // namespace figure

#else

namespace figure {

std::string render(const Data&, const Request&, std::string* why) {
  *why = "this build makes no figures";
  return "";
}

}  // namespace figure

#endif
