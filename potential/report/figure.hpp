// A figure of the picture for a report: the screen at a whole scale, each
// pixel a crisp square in its palette colour, with axes in metres, a colour
// bar in kV, a title, and as asked equipotential lines or the map of the
// error against the exact potential. PNG, SVG or PDF, drawn with cairo and
// its text set with pango, in a module loaded only when a figure is made.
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
  std::string path;         // its format follows the extension: .png, .svg or .pdf
  int scale = 3;            // output pixels (points) per screen pixel
  double contour_step = 0;  // kV between equipotentials; 0: none
  int field_lines = 0;      // field lines on each side of the bar; 0: none
  Show show = Show::potential;
};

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
  std::string note;  // after the title, when there is something to say
  // The colour bar of the potential: its labels at their places along the
  // 256 indices, and a line about what black means.
  std::vector<cg::Settings::LegendLabel> labels;
  std::string black_note;
  // The equipotentials with their labels placed for text as the figure
  // measures it, as for a view, and the field lines; empty: none.
  std::function<cg::Hooks::Overlay(const cg::Hooks::MeasureText&)> overlay;
};

// Where a figure's parts lie, in output pixels (points for SVG and PDF).
struct Layout {
  int width = 0, height = 0;  // the whole figure
  // The top left corner of each panel's picture area, scale x (width,
  // height) in size: the potential's, then the error map's (x < 0 when not
  // shown).
  int potential_x = -1, potential_y = -1, error_x = -1, error_y = -1;
};
Layout layout(const Data& d, const Request& r);

// A figure's text size and margins at a scale, in output pixels.
struct Sizes {
  int font, left, top, axis, bar, labels, note, gap, right, bottom;
};
Sizes sizes(int scale);

// The error map's colour of a relative error in %, on its logarithmic scale
// from 1e-6 % to 10 % (a perceptual map, dark violet to yellow).
std::array<std::uint8_t, 3> error_colour(double percent);

// The figure's file contents; empty with *why set when it cannot be made.
std::string render(const Data& d, const Request& r, std::string* why);

}  // namespace figure
