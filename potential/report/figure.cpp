#include "figure.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "contours.hpp"

namespace figure {

bool is_vector(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e == "svg" || e == "pdf";
}

Sizes sizes(double f, int panels) {
  // The title and its note above, the strip of the bar, the axes' ticks
  // and titles, the colour bar with its labels, and below it its note, in
  // two lines a panel of its own, three beside another.
  const double note = panels > 1 ? 3.4 * f : 2.4 * f;
  return {f, 6 * f, 3.2 * f, 1.4 * f, 4 * f, 1.5 * f, 1.5 * f, note, 6 * f, 2 * f, f};
}

Layout layout(const Data& d, const Request& r) {
  const int panels = r.show == Show::both ? 2 : 1;
  Layout L;
  if (r.scale > 0 || !is_vector(r.path)) {
    // Whole output pixels a screen pixel, and every part at a whole pixel.
    L.scale = r.scale > 0 ? r.scale : kPngScale;
    Sizes s = sizes(std::max(10.0, 4 * L.scale), panels);
    for (double* v : {&s.left, &s.top, &s.strip, &s.axis, &s.bar, &s.labels, &s.note, &s.gap,
                      &s.right, &s.bottom})
      *v = std::round(*v);
    L.sizes = s;
  } else {
    // As wide as the page's text, whatever the panels.
    L.sizes = sizes(kPageFont, panels);
    const Sizes& s = L.sizes;
    L.scale =
        (kPageWidth - s.left - s.right - (panels - 1) * s.gap) / (panels * std::max(1, d.width));
  }
  Sizes& s = L.sizes;
  const double pw = d.width * L.scale, ph = d.height * L.scale;
  L.width = s.left + panels * pw + (panels - 1) * s.gap + s.right;
  if (!d.note.empty()) {
    // The note under the title, in lines of its text (at 0.9 the font, a
    // character about half as wide) as many as the figure's width needs.
    const double chars = double(d.note.size() + 2),
                 per_line = (L.width - 2 * s.font) / (0.5 * s.font);
    s.top = std::round(2.6 * s.font + std::ceil(chars / per_line) * 1.15 * s.font);
  }
  L.height = s.top + s.strip + ph + s.axis + s.bar + s.labels + s.note + s.bottom;
  const double first_x = s.left, second_x = s.left + pw + s.gap, top = s.top + s.strip;
  if (r.show != Show::error) {
    L.potential_x = first_x;
    L.potential_y = top;
  }
  if (r.show != Show::potential) {
    L.error_x = r.show == Show::both ? second_x : first_x;
    L.error_y = top;
  }
  return L;
}

ErrorScale error_scale(const std::vector<double>& percent) {
  double least = INFINITY, most = 0;
  bool zero = false;
  for (double e : percent) {
    if (std::isnan(e) || std::isinf(e)) continue;
    if (e > 0) {
      least = std::min(least, e);
      most = std::max(most, e);
    } else {
      zero = true;
    }
  }
  ErrorScale scale;
  if (!(most > 0)) {  // nothing to span: the scale as it was
    scale.below = zero;
    return scale;
  }
  scale.high = int(std::ceil(std::log10(most)));
  scale.low = int(std::floor(std::log10(least)));
  if (scale.high == scale.low) ++scale.high;
  if (scale.high > 2) {  // past 100 %: a potential more than twice the exact one
    scale.high = 2;
    scale.above = true;
    scale.low = std::min(scale.low, scale.high - 1);
  }
  if (scale.high - scale.low > kMostDecades) {
    scale.low = scale.high - kMostDecades;
    scale.below = true;
  }
  scale.below = scale.below || zero;
  return scale;
}

std::string decade_label(const ErrorScale& scale, int decade) {
  std::string t;
  if (decade == scale.low && scale.below) t = "\u2264 ";
  if (decade == scale.high && scale.above) t = "\u2265 ";
  if (decade >= 0) {
    char s[32];
    std::snprintf(s, sizeof s, "%g", std::pow(10.0, decade));
    return t + s + " %";
  }
  return t + "1e" + std::to_string(decade) + " %";
}

std::array<std::uint8_t, 3> error_colour(double percent, const ErrorScale& scale) {
  // viridis at ten evenly spaced places, linearly between them.
  static const std::uint8_t stops[10][3] = {
      {0x44, 0x01, 0x54}, {0x48, 0x28, 0x78}, {0x3E, 0x4A, 0x89}, {0x31, 0x68, 0x8E},
      {0x26, 0x82, 0x8E}, {0x1F, 0x9E, 0x89}, {0x35, 0xB7, 0x79}, {0x6D, 0xCD, 0x59},
      {0xB4, 0xDE, 0x2C}, {0xFD, 0xE7, 0x25}};
  double t = percent > 0 ? (std::log10(percent) - scale.low) / (scale.high - scale.low) : 0;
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
