#include "extras.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "console_graphics.hpp"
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

// The element position where potencial's walk along the bar stops short of
// its end, or nothing when the walk reaches it: the same steps of dl from
// x0, which no longer move once |x| >= 2^23.
std::optional<float> where_the_sum_stops(float x0, float l) {
  float x = x0;
  while (double(x) < double(x0) + double(l)) {
    const float next = float(double(campo::dl) + double(x));
    if (next == x) return x;
    x = next;
  }
  return std::nullopt;
}

}  // namespace

// ---- One picture -------------------------------------------------------------

Picture::Picture(std::vector<float> xs, std::vector<float> ys, float x0, float y0, float l,
                 int maximo_y, bool keep)
    : xs_(std::move(xs)),
      ys_(std::move(ys)),
      x0_(x0),
      y0_(y0),
      l_(l),
      maximo_y_(maximo_y),
      keep_(keep) {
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
  return potencial_exato(xs_[i], ys_[j], x0_, y0_, l_);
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

Comparison Picture::compare() const {
  Comparison c;
  const std::size_t columns = keep_ ? columns_.load(std::memory_order_acquire) : 0;
  double sum = 0;
  for (std::size_t i = 0; i < columns; ++i) {
    for (std::size_t j = 0; j < ys_.size(); ++j) {
      if (ys_[j] == y0_) continue;  // the bar's own row
      ++c.pixels;
      const float v = v_[i * ys_.size() + j];
      const double e = exact(i, j);
      if (cor_do_potencial(v) != cor_do_potencial(float(e))) ++c.other_index;
      if (!(e > 0)) continue;
      const double d = std::fabs(double(v) - e) / e * 100;
      ++c.compared;
      sum += d;
      if (d > c.max || c.max_x < 0) {
        c.max = d;
        c.max_x = int(xs_[i]);
        c.max_y = screen_y(j);
      }
    }
  }
  if (c.compared) c.mean = sum / double(c.compared);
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
  return s;
}

// ---- The legend --------------------------------------------------------------

std::vector<cg::Settings::LegendLabel> legend_labels() {
  std::vector<cg::Settings::LegendLabel> labels;
  const double per_volt = 255.0 / (double(campo::Vmax) - double(campo::Vmin));
  for (int kv = 0; kv <= 120; kv += 30) {
    const double v = kv * 1000.0;
    labels.push_back({(v - double(campo::Vmin)) * per_volt, kv ? std::to_string(kv) + " kV" : "0"});
  }
  return labels;
}

std::string legend_note() {
  // The default palette is black at index 0 (every potential of Vmin or
  // less, too), at 16 (the first of its greys) and at its last eight, 248 to
  // 255 (every potential of Vmax or more, too).
  const double per_volt = 255.0 / (double(campo::Vmax) - double(campo::Vmin));
  auto volts_of = [&](int index) { return index / per_volt + double(campo::Vmin); };
  char s[160];
  std::snprintf(s, sizeof s,
                "black: up to %.0f V (index 0), %.1f to %.1f kV (index 16), "
                "from %.1f kV (248 to 255)",
                std::ceil(volts_of(1)) - 1, volts_of(16) / 1000, volts_of(17) / 1000,
                volts_of(248) / 1000);
  return s;
}

// ---- The run's extras ----------------------------------------------------------

Run::Run(const Options& options)
    : settings_(options.settings), compare_(options.compare), csv_(options.csv) {}

cg::Settings Run::settings() {
  cg::Settings s = settings_;
  // The probe's line about screen pixel (x, y), or empty when there is no
  // picture yet; from the probe's thread while the scan goes on.
  s.describe = [shared = shared_](int x, int y) {
    const Picture* p = shared->published.load(std::memory_order_acquire);
    return p ? p->describe(x, y) : std::string();
  };
  s.legend_labels = legend_labels();
  s.legend_note = legend_note();
  s.drawing_used = compare_;
  if (!csv_.empty()) {
    s.files.push_back({csv_, "the data", [shared = shared_] {
                         const Picture* p = shared->picture.get();
                         return p ? p->csv() : Picture({}, {}, 0, 0, 0, 0, false).csv();
                       }});
  }
  return s;
}

bool Run::scan(const std::vector<float>& xs, const std::vector<float>& ys, float x0, float y0,
               float l, int maximo_y) {
  if (!shared_->picture) {  // one picture a run
    x0_ = x0;
    l_ = l;
    shared_->picture = std::make_unique<Picture>(xs, ys, x0, y0, l, maximo_y, potentials_kept());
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
  if (!stop) return;
  // The closing text leaves a terminal's cursor after the address.
  const bool after_address = isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
  const std::string line =
      std::string(after_address ? "\n" : "") + settings_.name +
      ": the sum stopped at x = " + shortest(*stop) + " m, " +
      shortest(double(*stop) - double(x0_)) + " m along the bar of " + shortest(l_) +
      " m (|x| >= 2^23 = 8388608 m, where a step of 0.5 no longer moves a float)\n";
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Standard error is gone: nothing else can tell.
  }
}

}  // namespace extras
