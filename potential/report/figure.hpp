// A figure of the picture for a report: the screen, each pixel a crisp
// square in its palette colour, with axes in metres, the bar drawn to scale,
// a colour bar in kV, a title, and as asked equipotential lines, field lines
// or the map of the error against the exact potential. PNG (at a whole
// scale), SVG or PDF (sized for a report's page), drawn with cairo and its
// text set with pango, in a module loaded only when a figure is made.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "settings.hpp"

namespace figure {

enum class Show { potential, error, both };

// What a figure is asked to show.
struct Request {
  std::string path;  // its format follows the extension: .png, .svg or .pdf
  // Output pixels (points for SVG and PDF) per screen pixel; 0: a PNG's
  // kPngScale, and a vector figure sized for a report's page.
  int scale = 0;
  double contour_step = 0;  // kV between equipotentials; 0: none
  int field_lines = 0;      // field lines on each side of the bar; 0: none
  Show show = Show::potential;
};

// A PNG figure's pixels per screen pixel, unless asked for.
inline constexpr int kPngScale = 3;
// A vector figure (SVG, PDF) unless a scale is asked for: as wide as a
// report's text column, 16 cm, in points, its text 8 to 10 pt (kPageFont the
// axes' titles, the rest a tenth smaller or larger).
inline constexpr double kPageWidth = 16 / 2.54 * 72;
inline constexpr double kPageFont = 9;

// Whether the file named is a vector figure (SVG, PDF) rather than a PNG.
bool is_vector(const std::string& path);

// The picture the figure shows, screen pixel by screen pixel (row by row
// from the top, width x height).
struct Data {
  int width = 0, height = 0;
  std::vector<std::uint8_t> index;  // palette indices (0 where not drawn)
  std::vector<double> volts;        // drawn potentials; NaN where not drawn
  std::vector<double> error;        // |V - exact| / exact in %; NaN: not drawn or
                                    // no exact value above 0; infinite on the bar
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  // Where the field's metres are: screen column x is field x (= x0 + metres
  // along the bar), screen row y is field y = maximo_y - y (= y0 + metres
  // off the bar's line).
  double x0 = 0, y0 = 0;
  int maximo_y = 0;
  double l = 0;
  // Its words are in the run's language, as figure_data gives them.
  // The title (the bar's length and its charge law), and what follows it
  // when there is something to say (why nothing shows, say).
  std::string title;
  std::string note;
  // The axis along the bar: its title, and whether the bar is drawn along
  // it (not when its length is no finite number: then the axis counts
  // metres from x0, the screen's middle column).
  std::string along;
  bool bar = true;
  // The axis off the bar's line: its title.
  std::string off;
  // The colour bar of the potential: its labels at their places along the
  // 256 indices, and a line about what black means.
  std::vector<cg::Settings::LegendLabel> labels;
  std::string black_note;
  // The colour bar of the error map: a line about what it and its colours
  // mean.
  std::string error_note;
  // The equipotentials with their labels placed for text as the figure
  // measures it, as for a view, and the field lines; empty: none.
  std::function<cg::Hooks::Overlay(const cg::Hooks::MeasureText&)> overlay;
};

// A figure's text size and margins, in output pixels (points), for a font
// of that size and so many panels side by side.
struct Sizes {
  double font, left, top, strip, axis, bar, labels, note, gap, right, bottom;
};
Sizes sizes(double font, int panels);

// Where a figure's parts lie, in output pixels (points for SVG and PDF).
struct Layout {
  double width = 0, height = 0;  // the whole figure
  double scale = 1;              // output pixels a screen pixel, in the panels' pictures
  Sizes sizes{};
  // The top left corner of each panel's picture area, scale x (width,
  // height) in size: the potential's, then the error map's (x < 0 when not
  // shown). The bar is drawn in a strip of its own above each picture, to
  // its scale along the axis.
  double potential_x = -1, potential_y = -1, error_x = -1, error_y = -1;
};
Layout layout(const Data& d, const Request& r);

// The error map's logarithmic scale, whole decades from 10^low % to
// 10^high %, spanning the errors shown (at most kMostDecades of them, the
// smallest errors clipped then, and none past 100 %); below and above: an
// end clipped, whose label says <= or >=.
struct ErrorScale {
  int low = -6, high = 1;
  bool below = false, above = false;
};
inline constexpr int kMostDecades = 8;
// The scale of the finite errors above 0 among `percent` (0 and below count
// as clipped, infinite and NaN ones are not errors shown).
ErrorScale error_scale(const std::vector<double>& percent);
// A decade's label: "1e-6 %", "1e-1 %", "1 %", "10 %", with "\u2264 " or
// "\u2265 " before a clipped end's.
std::string decade_label(const ErrorScale& scale, int decade);

// The error map's colour of a relative error in %, on its scale (a
// perceptual map, dark violet to yellow; clipped at either end).
std::array<std::uint8_t, 3> error_colour(double percent, const ErrorScale& scale);

// The figure's file contents; empty with *why set when it cannot be made.
std::string render(const Data& d, const Request& r, std::string* why);

}  // namespace figure
