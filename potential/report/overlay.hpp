// What the views and the figure draw over the picture, never into its
// screen: the equipotentials and their labels, in screen pixels ((0, 0) the
// top left corner of pixel (0, 0)). Where the labels go is decided here,
// once, for text as the drawing view sets it; the views and the figure only
// draw them at their places.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "picture.hpp"
#include "scan.hpp"
#include "settings.hpp"

namespace report {

// One level's line, as segments in screen pixels, and its label's text.
struct LevelLine {
  std::string label;
  std::vector<cg::Hooks::Segment> segments;
};

// The most levels the equipotentials draw: --contours takes no smaller step
// than the scale's span over this.
inline constexpr std::size_t kMostLevels = 200;

// The bar's own pixels on the screen, as a box of screen pixels: columns
// left to right - 1 of row top (bottom = top + 1); empty (left == right)
// when the scan draws none of them. The lines over the picture never cross
// it; the bar's line beyond its ends is no boundary.
struct BarBox {
  int left = 0, right = 0, top = 0, bottom = 0;
  bool empty() const { return left >= right || top >= bottom; }
};
BarBox bar_box(const Scan& scan);

// The levels of the equipotentials over potentials that run from `low` to
// `high`: every `step` volts strictly inside the colour scale, when one of
// them lies between low and high; else, when the scale holds none of the
// field's potentials (all above its top, say), round levels over the field's
// own range (1, 2 or 5 times a power of ten apart, about ten of them).
std::vector<double> levels_over(double step, double low, double high);

// The lines of the levels over the columns drawn so far, each level's with
// its label ("30 kV"), by marching squares on the drawn potentials. The bar
// itself is their boundary: a level has the line its potentials give, or
// none (no line is drawn toward the potentials of the bar's own pixels), and
// a loop that crosses the bar's line beyond its ends is closed there.
std::vector<LevelLine> level_lines(const Picture& p, double step);

// The labels' placement, the one policy for every view and the figure. A
// place has room where the label's box, as `measure` gives it, lies within
// the drawn part of the screen (off its undrawn outer rows and columns, so
// that no frame cuts it), off the bar's row and a pixel clear of every
// label placed before it. Of the places with room on a level's line (the
// middles of its segments), the one crossed by the fewest other lines wins;
// then every place above the bar before any below; then the one nearest the
// bar's middle column (the screen's middle column when the bar's is off the
// screen). The levels are placed in the order of their lines' lengths, the
// shortest first, so that a short line, which has few places, finds room; a
// level whose label has no room anywhere gets none. Returns the labels
// placed, in the order of their lines.
std::vector<cg::Hooks::Label> place_labels(const std::vector<LevelLine>& lines, const Scan& scan,
                                           const cg::Hooks::MeasureText& measure);

// The segments with what lies inside any of the boxes cut away: no line
// runs through a label.
struct Rect {
  double x, y, w, h;
};
std::vector<cg::Hooks::Segment> outside(const std::vector<cg::Hooks::Segment>& segments,
                                        const std::vector<Rect>& boxes);

// Cuts the overlay's lines, of either kind, where its labels stand (their
// boxes as `measure` gives them): lines added after the labels were placed
// (the field lines) run through none either.
void clear_labels(cg::Hooks::Overlay& o, const cg::Hooks::MeasureText& measure);

// The equipotentials every `step` volts (level_lines) over the columns drawn
// so far, with their labels placed for `measure` and every line cut where a
// label stands. With a measure, a level whose label finds no room is left
// out, so that every line drawn is labelled; without one (a view that shows
// no text) every level is drawn, unlabelled. The overlay keeps the bar's box
// clear.
cg::Hooks::Overlay equipotentials(const Picture& p, double step,
                                  const cg::Hooks::MeasureText& measure);

}  // namespace report
