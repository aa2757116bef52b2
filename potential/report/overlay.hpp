// What the views and the figure draw over the picture, never into its
// screen: the equipotentials and their labels, in screen pixels ((0, 0) the
// top left corner of pixel (0, 0)). Where the labels go is decided here,
// once, for text as the drawing view sets it; the views and the figure only
// draw them at their places.
#pragma once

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

// The labels' placement, the one policy: a level's label is centred where
// its line crosses the bar's middle column above the bar (the screen's
// middle column when the bar's is off the screen), else on the point of its
// line nearest that column that has room, every point above the bar before
// any below it. A place has room where the label's box, as `measure` gives
// it, lies inside the screen, off the bar's row and clear of every label
// placed before it; a label with no such place is left out.
std::vector<cg::Hooks::Label> place_labels(const std::vector<LevelLine>& lines, const Scan& scan,
                                           const cg::Hooks::MeasureText& measure);

// The equipotentials every `step` volts over the columns drawn so far
// (marching squares on the drawn potentials), never over the bar's row,
// with their labels placed for `measure` (none without one).
cg::Hooks::Overlay equipotentials(const Picture& p, double step,
                                  const cg::Hooks::MeasureText& measure);

}  // namespace report
