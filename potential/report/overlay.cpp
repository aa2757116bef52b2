/*
 * Finds the lines of equal potential in a picture, gives each a label where it fits, and cuts the
 * lines away under the labels. The path runs from level_lines, which takes its levels from
 * levels_over, through place_labels to equipotentials, which gathers the result into one overlay.
 * Coordinates are screen pixels with y growing downwards, and a pixel's centre lies at its index
 * plus 0.5. Labels are placed against the whole lines, so the cutting in clear_labels comes last,
 * and again after further lines are added.
 */
#include "overlay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <tuple>

#include "contours.hpp"
#include "field.hpp"
#include "scale.hpp"
#include "words.hpp"

namespace report {
namespace {

// The screen row of the bar's line, which no label covers.
double bar_row(const Scan& scan) { return double(scan.maximo_y) - double(scan.y0); }

// The gap between two labels, and between a label and the screen's edge,
// in screen pixels: the screen's outermost rows and columns are never
// drawn, and a frame around the picture stands there.
constexpr double kGap = 1;

// The comparisons are strict, so boxes exactly gap apart do not overlap: with a gap of 1, a box
// ending at x = 10 and one starting at 11 are both allowed.
bool overlap(const Rect& a, const Rect& b, double gap = 0) {
  return a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap &&
         b.y < a.y + a.h + gap;
}

// How much of a line's ink lies in each screen pixel, summed over areas: a
// summed-area table of a count per pixel, so that any box's sum is four
// lookups.
class Ink {
 public:
  // The table has one more row and column than the screen. Row 0 and column 0 stay zero, so sums
  // that start at the screen's edge need no special case.
  Ink(int width, int height)
      : w_(width), h_(height), sum_(std::size_t(width + 1) * std::size_t(height + 1), 0) {}

  // Marks the pixels the segment passes through (its ends and its middle:
  // marching squares' segments are at most a cell's diagonal long).
  void mark(const cg::Hooks::Segment& g, std::vector<int>& count) const {
    // A short segment can count up to three times in one pixel, so the sums are weights and not
    // numbers of pixels; place_labels only asks whether they are above 0.
    for (double t : {0.0, 0.5, 1.0}) {
      const double x = double(g.x0) + t * (double(g.x1) - double(g.x0));
      const double y = double(g.y0) + t * (double(g.y1) - double(g.y0));
      // Tested before the conversion to an index, because a conversion truncates: x = -0.3 would
      // otherwise land in column 0.
      if (x >= 0 && y >= 0 && x < w_ && y < h_)
        ++count[std::size_t(y) * std::size_t(w_) + std::size_t(x)];
    }
  }
  void sum(const std::vector<int>& count) {
    // Each entry needs those to its left and above it, hence the increasing order. The corner
    // at(x, y) is in both neighbours' sums and is taken off once.
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        at(x + 1, y + 1) = count[std::size_t(y) * std::size_t(w_) + std::size_t(x)] + at(x, y + 1) +
                           at(x + 1, y) - at(x, y);
  }
  // The ink in the pixels the box touches.
  long in(const Rect& b) const {
    // Rounded outwards so that a partly covered pixel counts: a box from 2.3 to 6.3 reads columns
    // 2 to 6, with x1 = 7 exclusive.
    const int x0 = std::clamp(int(std::floor(b.x)), 0, w_),
              x1 = std::clamp(int(std::ceil(b.x + b.w)), 0, w_);
    const int y0 = std::clamp(int(std::floor(b.y)), 0, h_),
              y1 = std::clamp(int(std::ceil(b.y + b.h)), 0, h_);
    if (x0 >= x1 || y0 >= y1) return 0;
    return get(x1, y1) - get(x0, y1) - get(x1, y0) + get(x0, y0);
  }

 private:
  long& at(int x, int y) { return sum_[std::size_t(y) * std::size_t(w_ + 1) + std::size_t(x)]; }
  long get(int x, int y) const {
    return sum_[std::size_t(y) * std::size_t(w_ + 1) + std::size_t(x)];
  }
  int w_, h_;
  std::vector<long> sum_;
};

// The part of segment g that lies inside box b, as the interval [t0, t1] of
// its parameter; false when none does (Liang and Barsky's clipping).
bool inside(const cg::Hooks::Segment& g, const Rect& b, double* t0, double* t1) {
  const double dx = double(g.x1) - double(g.x0), dy = double(g.y1) - double(g.y0);
  // One entry for each side of the box: left, right, top, bottom. The point at parameter t is
  // within side k when p[k] * t <= q[k].
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {double(g.x0) - b.x, b.x + b.w - double(g.x0), double(g.y0) - b.y,
                       b.y + b.h - double(g.y0)};
  double lo = 0, hi = 1;
  for (int k = 0; k < 4; ++k) {
    // Parallel to this side, the segment is either wholly beyond it or not limited by it; this
    // also keeps the division below from dividing by zero.
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    const double r = q[k] / p[k];
    // A negative p enters across the side and raises lo, a positive one leaves and lowers hi. For
    // x from 0 to 10 and a box from 4 to 6, lo = 0.4 and hi = 0.6.
    if (p[k] < 0)
      lo = std::max(lo, r);
    else
      hi = std::min(hi, r);
    if (lo > hi) return false;
  }
  *t0 = lo;
  *t1 = hi;
  // A segment that only touches the box at a point has hi == lo and counts as outside, so it is
  // not split there.
  return hi > lo;
}

cg::Hooks::Segment piece(const cg::Hooks::Segment& g, double a, double b) {
  const double dx = double(g.x1) - double(g.x0), dy = double(g.y1) - double(g.y0);
  return {float(double(g.x0) + a * dx), float(double(g.y0) + a * dy), float(double(g.x0) + b * dx),
          float(double(g.y0) + b * dy)};
}

}  // namespace

// The right and bottom bounds are exclusive: a bar on screen columns 40 to 59 gives left 40 and
// right 60. With no scanned pixel on the bar, the box stays as constructed.
BarBox bar_box(const Scan& scan) {
  BarBox b;
  for (std::size_t j = 0; j < scan.rows(); ++j) {
    if (scan.ys[j] != scan.y0) continue;
    for (std::size_t i = 0; i < scan.columns(); ++i) {
      if (!on_the_bar(scan.xs[i], scan.ys[j], scan.x0, scan.y0, scan.l)) continue;
      const int x = scan.screen_x(i);
      if (b.empty()) {
        b = {x, x + 1, scan.screen_y(j), scan.screen_y(j) + 1};
      } else {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x + 1);
      }
    }
  }
  return b;
}

// Keeps the colour scale's levels, unchanged, when at least one crosses the range, and otherwise
// makes round ones. figure_data compares the result with scale::levels to choose its note, so the
// first case must return that same list.
std::vector<double> levels_over(double step, double low, double high) {
  const double span = double(model::Vmax) - double(model::Vmin);
  if (!(step > 0) || span / step > double(kMostLevels)) return {};
  // Callers start with low at +infinity and high at -infinity, so a range that met no potential
  // fails this test.
  if (!(low <= high)) return {};  // no potentials at all
  const std::vector<double> on_scale = scale::levels(step);
  // A level has a line where some potential is above it and some not.
  if (std::any_of(on_scale.begin(), on_scale.end(), [&](double v) { return low <= v && v < high; }))
    return on_scale;
  if (!(high > low) || !std::isfinite(high - low)) return {};
  const double raw = (high - low) / 10, power = std::pow(10.0, std::floor(std::log10(raw)));
  // The step is the first of 1, 2, 5 or 10 times a power of ten that reaches a tenth of the range.
  // From 0.2 to 3.4, raw is 0.32 and power 0.1, so 0.1 and 0.2 are too small and 0.5 is taken.
  double round = 10 * power;
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) {
      round = m * power;
      break;
    }
  }
  return contours::levels(round, low, high);
}

std::vector<LevelLine> level_lines(const Picture& p, double step) {
  const float* v = p.potentials();
  const int width = p.width(), height = p.height();
  if (!v || width <= 0 || height <= 0) return {};
  const Scan& scan = p.scan();
  std::vector<double> volts(std::size_t(width) * std::size_t(height), NAN);
  double low = INFINITY, high = -INFINITY;
  p.each_drawn_pixel([&](std::size_t i, std::size_t j, std::size_t at) {
    // Leaves the bar out of the range as figure_data does, so that its note about the levels
    // agrees with the lines drawn here.
    if (on_the_bar(scan.xs[i], scan.ys[j], scan.x0, scan.y0, scan.l)) return;  // the boundary
    const double vij = v[i * scan.rows() + j];
    if (std::isnan(vij)) return;
    volts[at] = vij;
    low = std::min(low, vij);
    high = std::max(high, vij);
  });
  std::vector<LevelLine> lines;
  for (double level : levels_over(step, low, high)) {
    const auto segments = contours::march(volts, width, height, level);
    if (segments.empty()) continue;
    // Grid point (i, j) is the centre of screen pixel (i, j).
    LevelLine line{potential_text(level), {}};
    for (const contours::Segment& g : segments)
      line.segments.push_back(
          {float(g.x0 + 0.5), float(g.y0 + 0.5), float(g.x1 + 0.5), float(g.y1 + 0.5)});
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<cg::Hooks::Label> place_labels(const std::vector<LevelLine>& lines, const Scan& scan,
                                           const cg::Hooks::MeasureText& measure) {
  if (!measure || lines.empty()) return {};
  const int W = scan.maximo_x + 1, H = scan.maximo_y + 1;
  const double width = W, height = H;
  const double centre = double(scan.x0) + double(scan.l) / 2;
  // Labels gather around the bar's centre, moved to the nearest edge column when it is off the
  // screen: x0 = 100 and l = 300 give 250.5 on a wide enough screen.
  const double middle =
      (std::isfinite(centre) ? std::clamp(centre, 0.0, width - 1) : std::floor(width / 2)) +
      0.5;  // a pixel's centre
  const double bar = bar_row(scan);
  // Spans far more than the screen, so labels keep off the bar's whole row, beyond its ends too.
  const Rect bar_line{-1e9, std::floor(bar), 2e9, 1};
  // The ink of each line.
  std::vector<Ink> ink(lines.size(), Ink(W, H));
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::vector<int> count(std::size_t(W) * std::size_t(H), 0);
    for (const cg::Hooks::Segment& g : lines[k].segments) ink[k].mark(g, count);
    ink[k].sum(count);
  }
  // How many lines but line k pass through the box.
  auto crossing = [&](std::size_t k, const Rect& box) {
    int n = 0;
    for (std::size_t m = 0; m < lines.size(); ++m) n += m != k && ink[m].in(box) > 0;
    return n;
  };
  std::vector<std::size_t> order(lines.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  // Lines with the fewest segments have the fewest places to try, so they choose first, before
  // longer lines take the room. Ties keep the order of the levels.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return lines[a].segments.size() < lines[b].segments.size();
  });
  std::vector<Rect> taken;
  std::vector<std::optional<cg::Hooks::Point>> at(lines.size());
  for (const std::size_t k : order) {
    const cg::Hooks::Size size = measure(lines[k].label);
    // Written as a negation so that a size that is not a number is refused as well.
    if (!(size.w <= width - 2 * kGap && size.h <= height - 2 * kGap)) continue;
    using Rank = std::tuple<int, bool, double>;  // lines crossed, below the bar, off the middle
    std::optional<Rank> best;
    cg::Hooks::Point best_at{};
    for (const cg::Hooks::Segment& g : lines[k].segments) {
      const double x = (double(g.x0) + double(g.x1)) / 2, y = (double(g.y0) + double(g.y1)) / 2;
      const Rect box{x - size.w / 2.0, y - size.h / 2.0, size.w, size.h};
      if (box.x < kGap || box.y < kGap || box.x + box.w > width - kGap ||
          box.y + box.h > height - kGap)
        continue;
      if (overlap(box, bar_line)) continue;
      if (std::any_of(taken.begin(), taken.end(),
                      [&](const Rect& b) { return overlap(box, b, kGap); }))
        continue;
      // Tuples compare from the first member on, so fewer crossed lines outweigh all else: (0,
      // true, 80) beats (1, false, 2). As false sorts before true, a place above the bar beats one
      // below it at equal crossings.
      const Rank rank{crossing(k, box), y > bar + 0.5, std::fabs(x - middle)};
      if (!best || rank < *best) {
        best = rank;
        best_at = {float(x), float(y)};
      }
    }
    if (!best) continue;
    taken.push_back({best_at.x - size.w / 2.0, best_at.y - size.h / 2.0, size.w, size.h});
    at[k] = best_at;
  }
  std::vector<cg::Hooks::Label> placed;
  // Returned in the order of the lines, not the order in which they were placed.
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (at[k]) placed.push_back({lines[k].label, *at[k]});
  return placed;
}

std::vector<cg::Hooks::Segment> outside(const std::vector<cg::Hooks::Segment>& segments,
                                        const std::vector<Rect>& boxes) {
  std::vector<cg::Hooks::Segment> out, pieces, next;
  for (const cg::Hooks::Segment& g : segments) {
    // Each box cuts what the boxes before it left. A segment crossing one box becomes two pieces,
    // one ending inside it keeps one, and one wholly inside disappears.
    pieces.assign(1, g);
    for (const Rect& b : boxes) {
      next.clear();
      for (const cg::Hooks::Segment& s : pieces) {
        double t0, t1;
        if (!inside(s, b, &t0, &t1)) {
          next.push_back(s);
          continue;
        }
        if (t0 > 0) next.push_back(piece(s, 0, t0));
        if (t1 < 1) next.push_back(piece(s, t1, 1));
      }
      pieces.swap(next);
    }
    out.insert(out.end(), pieces.begin(), pieces.end());
  }
  return out;
}

cg::Hooks::Overlay equipotentials(const Picture& p, double step,
                                  const cg::Hooks::MeasureText& measure) {
  cg::Hooks::Overlay o;
  const BarBox bar = bar_box(p.scan());
  if (!bar.empty()) {
    o.clear_left = bar.left;
    o.clear_right = bar.right;
    o.clear_from = bar.top;
    o.clear_to = bar.bottom;
  }
  std::vector<LevelLine> lines = level_lines(p, step);
  o.labels = place_labels(lines, p.scan(), measure);
  for (const LevelLine& line : lines) {
    const bool labelled =
        std::any_of(o.labels.begin(), o.labels.end(),
                    [&](const cg::Hooks::Label& l) { return l.text == line.label; });
    // Without measure no label can be placed, and then all the lines are kept, unlabelled.
    if (measure && !labelled) continue;  // every line drawn has its label
    o.lines.insert(o.lines.end(), line.segments.begin(), line.segments.end());
  }
  clear_labels(o, measure);
  return o;
}

// Rebuilds the boxes place_labels reserved, so it needs the same measure. It only removes ink, so
// figure_data can call it again once the field lines are in the overlay.
void clear_labels(cg::Hooks::Overlay& o, const cg::Hooks::MeasureText& measure) {
  if (!measure || o.labels.empty()) return;
  std::vector<Rect> boxes;
  for (const cg::Hooks::Label& label : o.labels) {
    const cg::Hooks::Size size = measure(label.text);
    boxes.push_back({label.at.x - size.w / 2.0, label.at.y - size.h / 2.0, size.w, size.h});
  }
  o.lines = outside(o.lines, boxes);
  o.streamlines = outside(o.streamlines, boxes);
}

}  // namespace report
