#include "overlay.hpp"

#include <algorithm>
#include <cmath>

#include "contours.hpp"
#include "scale.hpp"

namespace report {
namespace {

// The screen row of the bar's line, and the rows nothing of the overlay
// covers: that one.
double bar_row(const Scan& scan) { return double(scan.maximo_y) - double(scan.y0); }
struct Rows {
  int from, to;  // from to - 1
};
Rows clear_rows(const Scan& scan) { return {int(bar_row(scan)), int(bar_row(scan)) + 1}; }

}  // namespace

std::vector<cg::Hooks::Label> place_labels(const std::vector<LevelLine>& lines, const Scan& scan,
                                           const cg::Hooks::MeasureText& measure) {
  std::vector<cg::Hooks::Label> placed;
  if (!measure) return placed;
  const double width = scan.maximo_x + 1, height = scan.maximo_y + 1;
  const double middle =
      std::clamp(double(scan.x0) + double(scan.l) / 2, 0.0, width - 1) + 0.5;  // a pixel's centre
  const double bar = bar_row(scan);
  const Rows clear = clear_rows(scan);
  struct Box {
    double x, y, w, h;
    bool covers(const Box& b) const {
      return x < b.x + b.w && b.x < x + w && y < b.y + b.h && b.y < y + h;
    }
  };
  std::vector<Box> taken;
  for (const LevelLine& line : lines) {
    const cg::Hooks::Size size = measure(line.label);
    if (!(size.w <= width && size.h <= height)) continue;
    // The middles of the line's segments, the best first.
    std::vector<std::pair<double, cg::Hooks::Point>> places;
    for (const cg::Hooks::Segment& g : line.segments) {
      const double x = (double(g.x0) + double(g.x1)) / 2, y = (double(g.y0) + double(g.y1)) / 2;
      const double rank = std::fabs(x - middle) + (y > bar + 0.5 ? 1e6 : 0);
      places.push_back({rank, {float(x), float(y)}});
    }
    std::stable_sort(places.begin(), places.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [rank, at] : places) {
      const Box box{at.x - size.w / 2.0, at.y - size.h / 2.0, size.w, size.h};
      if (box.x < 0 || box.y < 0 || box.x + box.w > width || box.y + box.h > height) continue;
      if (box.y < clear.to && clear.from < box.y + box.h) continue;
      if (std::any_of(taken.begin(), taken.end(), [&](const Box& b) { return box.covers(b); }))
        continue;
      taken.push_back(box);
      placed.push_back({line.label, at});
      break;
    }
  }
  return placed;
}

cg::Hooks::Overlay equipotentials(const Picture& p, double step,
                                  const cg::Hooks::MeasureText& measure) {
  const float* v = p.potentials();
  const int width = p.width(), height = p.height();
  if (!v || width <= 0 || height <= 0) return {};
  std::vector<double> volts(std::size_t(width) * std::size_t(height), NAN);
  const std::size_t rows = p.scan().rows();
  p.each_drawn_pixel(
      [&](std::size_t i, std::size_t j, std::size_t at) { volts[at] = v[i * rows + j]; });
  // The bar's row stays clear, with half a pixel to spare on either side
  // for the drawing of a line's ends: grid row j is the centre of screen
  // row j.
  const double bar = bar_row(p.scan());
  cg::Hooks::Overlay o;
  o.clear_from = clear_rows(p.scan()).from;
  o.clear_to = clear_rows(p.scan()).to;
  std::vector<LevelLine> lines;
  for (double level : scale::levels(step)) {
    const auto segments =
        contours::without_band(contours::march(volts, width, height, level), bar - 1, bar + 1);
    if (segments.empty()) continue;
    LevelLine line{scale::kilovolts(level), {}};
    for (const contours::Segment& g : segments)
      line.segments.push_back(
          {float(g.x0 + 0.5), float(g.y0 + 0.5), float(g.x1 + 0.5), float(g.y1 + 0.5)});
    o.lines.insert(o.lines.end(), line.segments.begin(), line.segments.end());
    lines.push_back(std::move(line));
  }
  o.labels = place_labels(lines, p.scan(), measure);
  return o;
}

}  // namespace report
