#include "extras.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "console_graphics.hpp"
#include "contours.hpp"
#include "field.hpp"

namespace extras {
namespace {

// Volts as the probe shows them: whole volts, or three digits below 100.
std::string volts(double v) {
  char s[64];
  std::snprintf(s, sizeof s, std::fabs(v) >= 100 ? "%.0f" : "%.3g", v);
  return s;
}

std::string metres(double m) {
  char s[64];
  std::snprintf(s, sizeof s, "%.10g", m);
  return s;
}

// A number in the fewest digits that read back to it; whole metres below
// 1e15 as they are.
template <class T>
std::string shortest(T v) {
  char s[64];
  if (std::fabs(double(v)) < 1e15 && double(v) == std::trunc(double(v))) {
    std::snprintf(s, sizeof s, "%.0f", double(v));
    return s;
  }
  for (int digits = 1;; ++digits) {
    std::snprintf(s, sizeof s, "%.*g", digits, double(v));
    if (T(std::strtod(s, nullptr)) == v || digits >= 17) return s;
  }
}

}  // namespace

// ---- One picture -------------------------------------------------------------

Picture::Picture(std::vector<float> xs, std::vector<float> ys, float x0, float y0, float l,
                 int maximo_y, bool keep)
    : scan_{std::move(xs), std::move(ys), x0, y0, l, maximo_y}, keep_(keep) {
  if (keep_) v_.resize(xs_.size() * ys_.size());
  for (std::size_t i = 0; i < xs_.size(); ++i) {
    const int x = int(xs_[i]);
    if (x < 0) continue;
    if (std::size_t(x) >= column_of_x_.size()) column_of_x_.resize(std::size_t(x) + 1, -1);
    column_of_x_[std::size_t(x)] = int(i);
  }
  for (std::size_t j = 0; j < ys_.size(); ++j) {
    const int y = screen_y(j);
    if (y < 0) continue;
    if (std::size_t(y) >= row_of_y_.size()) row_of_y_.resize(std::size_t(y) + 1, -1);
    row_of_y_[std::size_t(y)] = int(j);
  }
}

int Picture::screen_y(std::size_t j) const { return int(double(maximo_y_) - double(ys_[j])); }

double Picture::exact(std::size_t i, std::size_t j) const {
  return exact_potential(xs_[i], ys_[j], x0_, y0_, l_);
}

void Picture::drawn(std::size_t i, const float* v) {
  if (i >= xs_.size()) return;
  if (keep_ && v) std::copy(v, v + ys_.size(), v_.begin() + std::ptrdiff_t(i * ys_.size()));
  columns_.store(i + 1, std::memory_order_release);
}

std::string Picture::describe(int x, int y) const {
  std::string s = "x=" + std::to_string(x) + " y=" + std::to_string(y) + " | ";
  const int i = x >= 0 && std::size_t(x) < column_of_x_.size() ? column_of_x_[std::size_t(x)] : -1;
  const int j = y >= 0 && std::size_t(y) < row_of_y_.size() ? row_of_y_[std::size_t(y)] : -1;
  if (i < 0 || j < 0 || std::size_t(i) >= columns_.load(std::memory_order_acquire))
    return s + "not drawn";
  const float xp = xs_[std::size_t(i)], yp = ys_[std::size_t(j)];
  const float v = potencial(xp, yp, x0_, y0_, l_);
  const double e = exact(std::size_t(i), std::size_t(j));
  s += metres(double(xp) - double(x0_)) + " m along, " +
       metres(std::fabs(double(yp) - double(y0_))) + " m off the bar | V=" + volts(v) + " V, ";
  if (std::isinf(e)) {
    s += "exact=infinite (on the bar)";
  } else {
    s += "exact=" + volts(e) + " V";
    if (e > 0) {
      char d[64];
      std::snprintf(d, sizeof d, " (%.2g %%)", (double(v) - e) / e * 100);
      s += d;
    }
  }
  return s + " | cor=" + std::to_string(cor_do_potencial(v));
}

numerics::Drawn Picture::drawn_part() const {
  numerics::Drawn d;
  d.scan = &scan_;
  d.columns = keep_ ? columns_.load(std::memory_order_acquire) : 0;
  d.v = v_.data();
  return d;
}

void Picture::prepare_comparison() {
  if (prepared_.valid()) return;
  numerics::Drawn all = drawn_part();
  all.columns = xs_.size();
  // The sums in double of a short bar only (a few milliseconds of one core
  // at most): a long one's would take the cores from the drawing, and are
  // left for the end, for the columns drawn.
  const bool sums = l_ <= 2000 && numerics::sum_covers_bar(x0_, l_);
  // On the pool, while the scan draws; with no thread to be had (the web
  // page has none), compare() computes it all.
  prepared_ = Task<Prepared>([this, all, sums] {
    // On a few threads: the scan's own take the cores while it draws.
    constexpr unsigned kThreads = 4;
    exact_.values(kThreads);
    return Prepared{sums ? sums_in_double(*all.scan, all.columns, kThreads)
                         : std::vector<double>()};
  });
}

Comparison Picture::compare() const {
  Comparison c;
  const numerics::Drawn d = drawn_part();
  Prepared prepared = prepared_.valid() ? prepared_.get() : Prepared{};
  const std::vector<double>& exact = exact_.values();
  const numerics::Total t = numerics::total(d, exact.data());
  c.pixels = t.pixels;
  c.compared = t.compared;
  c.other_index = t.other_cor;
  c.mean = t.mean;
  c.max = t.max;
  if (t.compared) {
    c.max_x = int(xs_[t.max_i]);
    c.max_y = screen_y(t.max_j);
  }
  c.complete = numerics::sum_covers_bar(x0_, l_);
  if (c.compared && c.complete)
    c.split = numerics::split(
        d, exact.data(),
        (prepared.in_double.empty() ? sums_in_double(scan_, d.columns) : prepared.in_double)
            .data());
  return c;
}

std::string Picture::csv() const {
  std::string text = "x,y,v,v_exact,cor\n";
  const std::size_t columns = keep_ ? columns_.load(std::memory_order_acquire) : 0;
  text.reserve(text.size() + columns * ys_.size() * 40);
  char row[128];
  for (std::size_t i = 0; i < columns; ++i) {
    for (std::size_t j = 0; j < ys_.size(); ++j) {
      const float v = v_[i * ys_.size() + j];
      const int n = std::snprintf(row, sizeof row, "%d,%d,%.9g,%.9g,%d\n", int(xs_[i]), screen_y(j),
                                  double(v), exact(i, j), int(cor_do_potencial(v)));
      text.append(row, std::size_t(n));
    }
  }
  return text;
}

std::string comparison_text(const Comparison& c) {
  char s[512];
  if (c.compared == 0) {
    std::snprintf(s, sizeof s,
                  "Compared with the exact potential: no drawn pixel off the bar's row has a "
                  "potential above 0 V (%zu pixels)\n",
                  c.pixels);
    return s;
  }
  std::snprintf(s, sizeof s,
                "Compared with the exact potential, over %zu drawn pixels off the bar's row:\n"
                "mean |V - exact| / exact: %.4g %%\n"
                "max |V - exact| / exact: %.4g %% at x=%d y=%d\n"
                "palette index other than the exact potential's: %zu pixels (%.4g %%)\n",
                c.compared, c.mean, c.max, c.max_x, c.max_y, c.other_index,
                100.0 * double(c.other_index) / double(c.pixels));
  return s + numerics::split_text(c.split);
}

// ---- The legend --------------------------------------------------------------

std::vector<cg::Settings::LegendLabel> legend_labels() {
  std::vector<cg::Settings::LegendLabel> labels;
  const double per_volt = 255.0 / (double(model::Vmax) - double(model::Vmin));
  for (int kv = 0; kv <= 120; kv += 30) {
    const double v = kv * 1000.0;
    labels.push_back({(v - double(model::Vmin)) * per_volt, kv ? std::to_string(kv) + " kV" : "0"});
  }
  return labels;
}

std::string legend_note() {
  // The default palette is black at index 0 (every potential of Vmin or
  // less, too), at 16 (the first of its greys) and at its last eight, 248 to
  // 255 (every potential of Vmax or more, too).
  const double per_volt = 255.0 / (double(model::Vmax) - double(model::Vmin));
  auto volts_of = [&](int index) { return index / per_volt + double(model::Vmin); };
  char s[160];
  std::snprintf(s, sizeof s,
                "black: up to %.0f V (index 0), %.1f to %.1f kV (index 16), "
                "from %.1f kV (248 to 255)",
                std::ceil(volts_of(1)) - 1, volts_of(16) / 1000, volts_of(17) / 1000,
                volts_of(248) / 1000);
  return s;
}

// ---- The report figure and the equipotentials ---------------------------------

figure::Data figure_data(const Picture& p, int width, int height) {
  figure::Data f;
  f.width = width;
  f.height = height;
  const std::size_t pixels = std::size_t(width) * std::size_t(height);
  f.index.assign(pixels, 0);
  f.volts.assign(pixels, NAN);
  f.error.assign(pixels, NAN);
  f.palette = cg::palette();
  const numerics::Drawn d = p.drawn_part();
  const Scan& scan = *d.scan;
  f.x0 = scan.x0;
  f.y0 = scan.y0;
  f.l = scan.l;
  f.maximo_y = p.maximo_y();
  f.bar_row = int(double(f.maximo_y) - double(scan.y0));
  const std::vector<double>& exact = p.exact_potentials();
  for (std::size_t i = 0; i < d.columns; ++i) {
    for (std::size_t j = 0; j < d.rows(); ++j) {
      // As the scan plots it: (xp, yp) at (int(xp), int(maximo_y - yp)).
      const int x = int(scan.xs[i]), y = int(double(f.maximo_y) - double(scan.ys[j]));
      if (x < 0 || y < 0 || x >= width || y >= height) continue;
      const std::size_t at = std::size_t(y) * std::size_t(width) + std::size_t(x);
      const float v = d.v[i * d.rows() + j];
      const double e = exact[i * d.rows() + j];
      f.index[at] = std::uint8_t(cor_do_potencial(v));
      f.volts[at] = v;
      if (scan.ys[j] == scan.y0)
        f.error[at] = INFINITY;  // the bar's row, never compared
      else if (e > 0)
        f.error[at] = std::fabs(double(v) - e) / e * 100;
    }
  }
  if (!numerics::sum_covers_bar(scan.x0, scan.l))
    f.note = "its sums stop early: the element positions stop advancing as floats";
  for (const auto& lab : legend_labels()) f.labels.push_back({lab.at, lab.text});
  const double per_volt = 255.0 / (double(model::Vmax) - double(model::Vmin));
  char note[200];
  std::snprintf(note, sizeof note,
                "black: index 0 (0 V or less, up to %.0f V), 16 (%.2f to %.2f kV) and 248 to 255 "
                "(120 kV or more, from %.1f kV)",
                std::ceil(1 / per_volt + double(model::Vmin)) - 1,
                (16 / per_volt + double(model::Vmin)) / 1000,
                (17 / per_volt + double(model::Vmin)) / 1000,
                (248 / per_volt + double(model::Vmin)) / 1000);
  f.black_note = note;
  return f;
}

cg::Hooks::Overlay equipotentials(const Picture& p, int width, double step) {
  if (width <= 0) return {};
  const numerics::Drawn d = p.drawn_part();
  const Scan& scan = *d.scan;
  const int height = p.maximo_y() + 1;
  std::vector<double> volts(std::size_t(width) * std::size_t(height), NAN);
  for (std::size_t i = 0; i < d.columns; ++i) {
    for (std::size_t j = 0; j < d.rows(); ++j) {
      const int x = int(scan.xs[i]), y = int(double(p.maximo_y()) - double(scan.ys[j]));
      if (x >= 0 && y >= 0 && x < width && y < height)
        volts[std::size_t(y) * std::size_t(width) + std::size_t(x)] = d.v[i * d.rows() + j];
    }
  }
  // The bar's row stays clear, with half a pixel to spare on either side
  // for the drawing of a line's ends: grid row j is the centre of screen
  // row j.
  const double bar_row = double(p.maximo_y()) - double(scan.y0);
  // A level's label goes where its line crosses the bar's middle column
  // above the bar (or the picture's, when the middle is off the screen),
  // else as near to that column as there is room, above the bar first.
  const double middle = std::clamp(double(scan.x0) + double(scan.l) / 2, 0.0, double(width - 1));
  cg::Hooks::Overlay o;
  o.clear_from = int(bar_row);
  o.clear_to = int(bar_row) + 1;
  for (double level : contours::levels(step, 0, 120000)) {
    const auto segments = contours::without_band(contours::march(volts, width, height, level),
                                                 bar_row - 1, bar_row + 1);
    if (segments.empty()) continue;
    std::vector<std::pair<double, cg::Hooks::Point>> places;
    for (const auto& g : segments) {
      const double x = (g.x0 + g.x1) / 2 + 0.5, y = (g.y0 + g.y1) / 2 + 0.5;
      o.lines.push_back(
          {float(g.x0 + 0.5), float(g.y0 + 0.5), float(g.x1 + 0.5), float(g.y1 + 0.5)});
      // Below the bar after every place above it.
      const double rank = std::fabs(x - 0.5 - middle) + (y > bar_row ? 1e6 : 0);
      places.push_back({rank, {float(x), float(y)}});
    }
    std::stable_sort(places.begin(), places.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    char text[64];
    std::snprintf(text, sizeof text, "%.10g kV", level / 1000);
    cg::Hooks::Label label{text, {}};
    for (const auto& [rank, at] : places) label.places.push_back(at);
    o.labels.push_back(std::move(label));
  }
  return o;
}

// ---- The run's extras ----------------------------------------------------------

Run::Run(const Options& options)
    : settings_(options.settings),
      compare_(options.compare),
      convergence_(options.convergence),
      csv_(options.csv) {
  figure_.path = options.figure;
  figure_.scale = options.figure_scale;
  figure_.contour_step = options.contours;
  figure_.show = options.show == "error"  ? figure::Show::error
                 : options.show == "both" ? figure::Show::both
                                          : figure::Show::potential;
}

cg::Settings Run::settings() {
  cg::Settings s = settings_;
  s.legend_labels = legend_labels();
  s.legend_note = legend_note();
  s.drawing_used = compare_ || convergence_;
  return s;
}

cg::Hooks Run::hooks() {
  cg::Hooks s;
  // The probe's line about screen pixel (x, y), or empty when there is no
  // picture yet; from the probe's thread while the scan goes on.
  s.describe = [shared = shared_](int x, int y) {
    const Picture* p = shared->published.load(std::memory_order_acquire);
    return p ? p->describe(x, y) : std::string();
  };
  if (!csv_.empty()) {
    s.files.push_back({csv_, "the data", [shared = shared_] {
                         const Picture* p = shared->picture.get();
                         return p ? p->csv() : Picture({}, {}, 0, 0, 0, 0, false).csv();
                       }});
  }
  if (!figure_.path.empty())
    s.files.push_back({figure_.path, "the figure", [shared = shared_, request = figure_] {
                         return figure_file(*shared, request);
                       }});
  if (figure_.contour_step > 0) {
    s.overlay = [shared = shared_, step = figure_.contour_step * 1000.0] {
      const Picture* p = shared->published.load(std::memory_order_acquire);
      return p ? equipotentials(*p, shared->width.load(std::memory_order_acquire), step)
               : cg::Hooks::Overlay();
    };
  }
  return s;
}

bool Run::scan(const std::vector<float>& xs, const std::vector<float>& ys, float x0, float y0,
               float l, int maximo_y) {
  if (!shared_->picture) {  // one picture a run
    x0_ = x0;
    l_ = l;
    shared_->width.store(cg::getmaxx() + 1, std::memory_order_release);
    shared_->picture = std::make_unique<Picture>(xs, ys, x0, y0, l, maximo_y, potentials_kept());
    if (compare_) shared_->picture->prepare_comparison();
    shared_->published.store(shared_->picture.get(), std::memory_order_release);
  }
  return potentials_kept();
}

void Run::drawn(std::size_t i, const float* v) {
  if (!shared_->picture) return;
  shared_->picture->drawn(i, v);
  drawn_ = true;
}

void Run::finish() {
  const std::optional<float> stop = drawn_ ? where_the_sum_stops(x0_, l_) : std::nullopt;
  if (compare_ && !stop) {
    const Comparison c = shared_->picture ? shared_->picture->compare() : Comparison{};
    cg::printf("\n%s", comparison_text(c).c_str());
  }
  if (convergence_) convergence();
  if (!stop) return;
  const float x = *stop;
  // The closing text leaves a terminal's cursor after the address.
  const bool after_address = isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
  const std::string line =
      std::string(after_address ? "\n" : "") + settings_.name +
      ": the sum stopped at x = " + shortest(x) + " m, " + shortest(double(x) - double(x0_)) +
      " m along the bar of " + shortest(l_) +
      " m (|x| >= 2^23 = 8388608 m, where a step of 0.5 no longer moves a float)\n";
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Standard error is gone: nothing else can tell.
  }
}

std::string Run::figure_file(const Shared& shared, const figure::Request& request) {
  const Picture empty({}, {}, 0, 0, 0, 199, false);
  const Picture& p = shared.picture ? *shared.picture : empty;
  const int width = std::max(1, shared.width.load(std::memory_order_acquire));
  std::string why;
  std::string bytes = figure::render(figure_data(p, width, p.maximo_y() + 1), request, &why);
  // The layer says why the file could not be made, as for a file not saved.
  if (bytes.empty()) throw std::runtime_error(why);
  return bytes;
}

void Run::convergence() const {
  if (!shared_->picture) return;
  const numerics::Drawn d = shared_->picture->drawn_part();
  const std::vector<double>& exact = shared_->picture->exact_potentials();
  const std::size_t n = numerics::compared_pixels(d, exact.data());
  cg::printf("%s", numerics::convergence_header(d.scan->l, n).c_str());
  if (n == 0) return;
  numerics::convergence(d, exact.data(), [](const numerics::ConvergenceRow& r) {
    cg::printf("%s", numerics::convergence_row_text(r).c_str());
  });
}

}  // namespace extras
