// The bar's field lines: lines of its exact field, from the bar outward,
// as many from each part of the bar as its share of the charge, each with
// an arrowhead that shows the field's direction. The views and the figure
// draw them over the picture, never into its screen.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "picture.hpp"
#include "scan.hpp"
#include "settings.hpp"

namespace report {

// A point or a direction in the field's coordinates: x to the right, y
// upward, in metres (= pixels).
struct Vec {
  double x = 0, y = 0;
};

// A box in the field's coordinates.
struct Box {
  double left, bottom, right, top;
  bool holds(Vec p) const { return p.x >= left && p.x <= right && p.y >= bottom && p.y <= top; }
};

// The direction of a field at a point (a unit vector), or nothing where it
// has none (on the bar, at a point where the field is 0).
using Direction = std::function<std::optional<Vec>(Vec p)>;

// How a line is followed: an embedded Runge-Kutta pair (Dormand and Prince's
// of orders 5 and 4) along the line's length, each step's error estimate
// kept within `tolerance`, no step longer than `longest_step` (the pieces
// it is drawn in). The line ends where it leaves `screen` once it has been
// on it, or leaves `reach` (a line that starts off the screen is followed
// until it comes onto it, while it is within reach), where the direction
// fails it (the step it would need is under `least_step`), after `most_steps`
// steps tried or when it is `longest` long: no line goes on for ever, not
// even one that circles or runs into a point where the field is 0.
struct Tracing {
  Box screen, reach;
  double tolerance = 1e-6;
  double longest_step = 1;
  double least_step = 1e-9;
  double first_step = 1e-3;
  double longest = 5000;
  int most_steps = 40000;
};

// The line from `from` along `direction`: the points it passes through, the
// first `from` itself.
std::vector<Vec> trace(const Direction& direction, Vec from, const Tracing& t);

// Where the scan's bar sends its n lines on each side: the k-th at
// s = l sqrt((k - 1/2) / n) from the uncharged end (each line carrying an
// equal share of a charge that grows linearly along the bar), `off` above
// the bar, then the same below it.
std::vector<Vec> field_line_starts(const Scan& scan, int n, double off);

// The screen's box in the field's coordinates: the screen pixels' outer
// edges, pixel (x, y) covering field x - 1/2 to x + 1/2 about its centre.
Box screen_box(const Scan& scan);

// The bar's field lines over the scan's screen, in screen pixels ((0, 0)
// the top left corner of pixel (0, 0)), or why there are none.
struct FieldLines {
  std::vector<std::vector<cg::Hooks::Point>> lines;  // each from the bar outward
  std::vector<cg::Hooks::Arrowhead> arrowheads;      // halfway along each line on the screen
  std::string note;                                  // why there are none; empty when there are
};

// The n lines on each side of the scan's bar, each within a tenth of a
// pixel of the true line. None for a bar of length 0 or less, nor for one
// whose sum stops short of its end (the picture is not of that bar).
FieldLines field_lines(const Scan& scan, int n);

// Adds to o the field lines over what the picture has drawn so far (the
// columns drawn, never the rows o keeps clear, which are the bar's), with
// the arrowheads that lie wholly there, and their note.
void add_field_lines(cg::Hooks::Overlay& o, const FieldLines& lines, const Picture& p);

}  // namespace report
