#include "field_lines.hpp"

#include <algorithm>
#include <cmath>

#include "contours.hpp"
#include "field.hpp"
#include "messages.hpp"

namespace report {
namespace {

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y}; }
double length(Vec a) { return std::hypot(a.x, a.y); }

// Dormand and Prince's pair: the stages' nodes' weights (a), the fifth-order
// solution's weights (b, also the last stage's, so that it is the next
// step's first) and the difference of the fourth-order one's from them (e).
constexpr double a[6][6] = {
    {1.0 / 5},
    {3.0 / 40, 9.0 / 40},
    {44.0 / 45, -56.0 / 15, 32.0 / 9},
    {19372.0 / 6561, -25360.0 / 2187, 64448.0 / 6561, -212.0 / 729},
    {9017.0 / 3168, -355.0 / 33, 46732.0 / 5247, 49.0 / 176, -5103.0 / 18656},
    {35.0 / 384, 0, 500.0 / 1113, 125.0 / 192, -2187.0 / 6784, 11.0 / 84}};
constexpr double e[7] = {71.0 / 57600,      0,          -71.0 / 16695, 71.0 / 1920,
                         -17253.0 / 339200, 22.0 / 525, -1.0 / 40};

// The bar's field lines start this far off the bar, in pixels: close enough
// that the line from there is the one from the bar itself to far within a
// tenth of a pixel (by the bar the field is nearly square to it, and turns
// off square only as the distance grows).
constexpr double kOff = 1e-2;
// An arrowhead's length and half width, in screen pixels; a line with less
// than this on the screen has none.
constexpr double kHeadLength = 5, kHeadHalfWidth = 2, kShortest = 8;

// Screen pixels of a field point: its pixel's centre is (x + 1/2, maximo_y - y + 1/2).
cg::Hooks::Point on_screen(const Scan& scan, Vec p) {
  return {float(p.x + 0.5), float(double(scan.maximo_y) - p.y + 0.5)};
}

// The part of segment g within the box from (x0, y0) to (x1, y1), if any
// (Liang and Barsky's clipping).
std::optional<cg::Hooks::Segment> clipped(const cg::Hooks::Segment& g, double x0, double y0,
                                          double x1, double y1) {
  const double dx = double(g.x1) - double(g.x0), dy = double(g.y1) - double(g.y0);
  double from = 0, to = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {double(g.x0) - x0, x1 - double(g.x0), double(g.y0) - y0, y1 - double(g.y0)};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return std::nullopt;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0)
      from = std::max(from, t);
    else
      to = std::min(to, t);
  }
  if (from > to) return std::nullopt;
  return cg::Hooks::Segment{float(double(g.x0) + from * dx), float(double(g.y0) + from * dy),
                            float(double(g.x0) + to * dx), float(double(g.y0) + to * dy)};
}

// The arrowhead halfway along the part of the line on the screen, pointing
// along it; none on a line with too little of it there.
std::optional<cg::Hooks::Arrowhead> arrowhead(const Scan& scan, const std::vector<Vec>& line,
                                              const Box& screen) {
  double on = 0;
  for (std::size_t i = 1; i < line.size(); ++i)
    if (screen.holds(line[i - 1]) && screen.holds(line[i])) on += length(line[i] - line[i - 1]);
  if (on < kShortest) return std::nullopt;
  double to_go = on / 2;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (!screen.holds(line[i - 1]) || !screen.holds(line[i])) continue;
    const Vec step = line[i] - line[i - 1];
    const double n = length(step);
    if (n < to_go || n == 0) {
      to_go -= n;
      continue;
    }
    const Vec u = (1 / n) * step, normal{-u.y, u.x};
    const Vec middle = line[i - 1] + (to_go / n) * step;
    const Vec base = middle + (-kHeadLength / 2) * u;
    return cg::Hooks::Arrowhead{on_screen(scan, middle + (kHeadLength / 2) * u),
                                on_screen(scan, base + kHeadHalfWidth * normal),
                                on_screen(scan, base + -kHeadHalfWidth * normal)};
  }
  return std::nullopt;
}

}  // namespace

std::vector<Vec> trace(const Direction& direction, Vec from, const Tracing& t) {
  std::vector<Vec> line{from};
  bool seen = t.screen.holds(from);
  if (!seen && !t.reach.holds(from)) return line;
  std::optional<Vec> first = direction(from);
  if (!first) return line;
  Vec p = from;
  Vec k[7];
  k[0] = *first;
  double h = t.first_step, along = 0;
  for (int tried = 0; tried < t.most_steps && along < t.longest; ++tried) {
    h = std::min({h, t.longest_step, t.longest - along});
    bool failed = false;
    for (int s = 1; s < 7 && !failed; ++s) {
      Vec q = p;
      for (int j = 0; j < s; ++j) q = q + (h * a[s - 1][j]) * k[j];
      const std::optional<Vec> d = direction(q);
      if (d)
        k[s] = *d;
      else
        failed = true;  // a stage off the field's reach: a shorter step
    }
    double error = INFINITY;
    if (!failed) {
      Vec err;
      for (int s = 0; s < 7; ++s) err = err + (h * e[s]) * k[s];
      error = length(err);
    }
    if (error <= t.tolerance) {
      Vec next = p;
      for (int j = 0; j < 6; ++j) next = next + (h * a[5][j]) * k[j];
      p = next;
      along += h;
      k[0] = k[6];
      line.push_back(p);
      if (t.screen.holds(p))
        seen = true;
      else if (seen || !t.reach.holds(p))
        break;
    }
    const double grow = error == 0 ? 5 : 0.9 * std::pow(t.tolerance / error, 0.2);
    h *= std::clamp(std::isfinite(grow) ? grow : 0.2, 0.2, 5.0);
    if (h < t.least_step) break;
  }
  return line;
}

std::vector<Vec> field_line_starts(const Scan& scan, int n, double off) {
  std::vector<Vec> starts;
  for (const double side : {1.0, -1.0})
    for (int k = 1; k <= n; ++k) {
      const double s = double(scan.l) * std::sqrt((k - 0.5) / n);
      starts.push_back({double(scan.x0) + s, double(scan.y0) + side * off});
    }
  return starts;
}

Box screen_box(const Scan& scan) {
  return {-0.5, -0.5, double(scan.maximo_x) + 0.5, double(scan.maximo_y) + 0.5};
}

FieldLines field_lines(const Scan& scan, int n) {
  FieldLines f;
  if (!(scan.l > 0)) {
    // TRANSLATORS: why the picture has no field lines.
    f.note = _("no field lines: a bar of length 0 or less has no charge");
    return f;
  }
  if (where_the_sum_stops(scan.x0, scan.l)) {
    // TRANSLATORS: why the picture has no field lines.
    f.note = _("no field lines: the sums stop short of the bar's end");
    return f;
  }
  Tracing t;
  t.screen = screen_box(scan);
  const double w = t.screen.right - t.screen.left, h = t.screen.top - t.screen.bottom;
  t.reach = {t.screen.left - w, t.screen.bottom - h, t.screen.right + w, t.screen.top + h};
  t.longest = 4 * (w + h);
  const double x0 = scan.x0, y0 = scan.y0, l = scan.l;
  const Direction along_e = [=](Vec p) -> std::optional<Vec> {
    const std::optional<Field> e = exact_field(p.x, p.y, x0, y0, l);
    if (!e) return std::nullopt;
    const double n = std::hypot(e->ex, e->ey);
    if (!(n > 0) || !std::isfinite(n)) return std::nullopt;
    return Vec{e->ex / n, e->ey / n};
  };
  for (const Vec& start : field_line_starts(scan, n, kOff)) {
    const std::vector<Vec> line = trace(along_e, start, t);
    if (std::none_of(line.begin(), line.end(), [&](Vec p) { return t.screen.holds(p); }))
      continue;  // never on the screen
    std::vector<cg::Hooks::Point> points;
    points.reserve(line.size());
    for (const Vec& p : line) points.push_back(on_screen(scan, p));
    f.lines.push_back(std::move(points));
    if (const auto head = arrowhead(scan, line, t.screen)) f.arrowheads.push_back(*head);
  }
  return f;
}

void add_field_lines(cg::Hooks::Overlay& o, const FieldLines& lines, const Picture& p) {
  if (o.note.empty()) o.note = lines.note;
  const Scan& scan = p.scan();
  // The bar's row is kept clear, as for the equipotentials, with half a
  // pixel to spare on either side for the drawing of a line's ends.
  const double bar = double(scan.maximo_y) - double(scan.y0);
  o.clear_from = int(bar);
  o.clear_to = int(bar) + 1;
  const std::size_t columns = p.columns_drawn();
  if (columns == 0 || scan.rows() == 0) return;
  // What is drawn: the columns so far, every row of them.
  const double left = std::max(0, std::min(scan.screen_x(0), scan.screen_x(columns - 1)));
  const double right =
      std::min(p.width(), std::max(scan.screen_x(0), scan.screen_x(columns - 1)) + 1);
  const double top = std::max(0, std::min(scan.screen_y(0), scan.screen_y(scan.rows() - 1)));
  const double bottom =
      std::min(p.height(), std::max(scan.screen_y(0), scan.screen_y(scan.rows() - 1)) + 1);
  if (!(left < right && top < bottom)) return;
  std::vector<contours::Segment> pieces;
  for (const auto& line : lines.lines)
    for (std::size_t i = 1; i < line.size(); ++i)
      if (const auto g = clipped({line[i - 1].x, line[i - 1].y, line[i].x, line[i].y}, left, top,
                                 right, bottom))
        pieces.push_back({g->x0, g->y0, g->x1, g->y1});
  for (const contours::Segment& g : contours::without_band(pieces, bar - 0.5, bar + 1.5))
    o.streamlines.push_back({float(g.x0), float(g.y0), float(g.x1), float(g.y1)});
  // An arrowhead wholly over the drawn columns, and wholly on one side of
  // the bar's row.
  auto inside = [&](cg::Hooks::Point c) {
    return c.x >= left && c.x <= right && c.y >= top && c.y <= bottom;
  };
  for (const cg::Hooks::Arrowhead& head : lines.arrowheads) {
    const float corners[3] = {head.tip.y, head.left.y, head.right.y};
    const bool above = std::all_of(corners, corners + 3, [&](float y) { return y <= bar - 0.5; });
    const bool below = std::all_of(corners, corners + 3, [&](float y) { return y >= bar + 1.5; });
    if (inside(head.tip) && inside(head.left) && inside(head.right) && (above || below))
      o.arrowheads.push_back(head);
  }
}

}  // namespace report
