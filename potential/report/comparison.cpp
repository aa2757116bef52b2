#include "comparison.hpp"

#include <algorithm>
#include <utility>

#include "evaluator/double_sums.hpp"
#include "messages.hpp"

namespace report {

Task<std::vector<double>> begin_comparison(const Picture& p) {
  const Scan& scan = p.scan();
  const bool sums = scan.l <= 2000 && numerics::sum_covers_bar(scan.x0, scan.l);
  return Task<std::vector<double>>([&p, sums] {
    // On a few threads: the scan's own take the cores while it draws.
    constexpr unsigned kThreads = 4;
    p.exact(kThreads);
    return sums ? sums_in_double(p.scan(), p.scan().columns(), kThreads) : std::vector<double>();
  });
}

Comparison compare(const Picture& p, Task<std::vector<double>> ahead) {
  Comparison c;
  const numerics::Drawn d = p.drawn_part();
  std::vector<double> in_double = ahead.valid() ? ahead.get() : std::vector<double>();
  const std::vector<double>& exact = p.exact();
  const numerics::Total t = numerics::total(d, exact.data());
  c.pixels = t.pixels;
  c.compared = t.compared;
  c.other_index = t.other_cor;
  c.mean = t.mean;
  c.max = t.max;
  if (t.compared) {
    c.max_x = p.scan().screen_x(t.max_i);
    c.max_y = p.scan().screen_y(t.max_j);
  }
  c.complete = numerics::sum_covers_bar(p.scan().x0, p.scan().l);
  if (c.compared && c.complete) {
    if (in_double.empty()) in_double = sums_in_double(p.scan(), d.columns);
    c.split = numerics::split(d, exact.data(), in_double.data());
  }
  c.field = drawn_field(p);
  return c;
}

std::string comparison_text(const Comparison& c) {
  if (c.compared == 0)
    // TRANSLATORS: the comparison when there is nothing to compare; the
    // count of drawn pixels.
    return cg::format(P_("Compared with the exact potential: no drawn pixel off the bar has a "
                         "potential above 0 V (%zu pixel)\n",
                         "Compared with the exact potential: no drawn pixel off the bar has a "
                         "potential above 0 V (%zu pixels)\n",
                         c.pixels),
                      c.pixels);
  // TRANSLATORS: the comparison's head: how many pixels it is over.
  return cg::format(P_("Compared with the exact potential, over %zu drawn pixel off the bar:\n",
                       "Compared with the exact potential, over %zu drawn pixels off the bar:\n",
                       c.compared),
                    c.compared) +
         // TRANSLATORS: the mean and the largest relative error of the drawn
         // potential, in per cent, and the screen pixel of the largest.
         cg::format(_("mean |V - exact| / exact: %.4g %%\n"
                      "max |V - exact| / exact: %.4g %% at x=%d y=%d\n"),
                    c.mean, c.max, c.max_x, c.max_y) +
         // TRANSLATORS: the pixels whose colour is not that of their exact
         // potential: how many, and their share in per cent.
         cg::format(P_("palette index other than the exact potential's: %zu pixel (%.4g %%)\n",
                       "palette index other than the exact potential's: %zu pixels (%.4g %%)\n",
                       c.other_index),
                    c.other_index, 100.0 * double(c.other_index) / double(c.pixels)) +
         numerics::split_text(c.split) + drawn_field_text(c.field);
}

Progress::Progress(std::function<void(const std::string&)> tell, std::string name,
                   std::function<double()> clock)
    : tell_(std::move(tell)), name_(std::move(name)), clock_(std::move(clock)), start_(clock_()) {}

void Progress::at(double done) {
  const std::lock_guard lock(mutex_);
  const double now = clock_();
  if (now - start_ < 1 || now - last_ < 0.25) return;
  last_ = now;
  // TRANSLATORS: the convergence table's progress, on standard error while
  // it is being measured; the share done, in per cent.
  const std::string line =
      name_ + ": " +
      cg::format(_("the convergence table, %.0f %% done"), std::clamp(done, 0.0, 1.0) * 100);
  // Cleared by its characters' count, not its bytes.
  std::size_t columns = 0;
  for (char ch : line) columns += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  std::string text = "\r" + line;
  if (columns < shown_) text += std::string(shown_ - columns, ' ');
  shown_ = std::max(shown_, columns);
  tell_(text);
}

void Progress::clear() {
  const std::lock_guard lock(mutex_);
  if (shown_ == 0) return;
  tell_("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

void convergence(const Picture& p, const std::function<void(const std::string&)>& write,
                 Progress* progress) {
  const numerics::Drawn d = p.drawn_part();
  const std::vector<double>& exact = p.exact();
  const std::size_t n = numerics::compared_pixels(d, exact.data());
  const Scan& scan = p.scan();
  write(numerics::convergence_header(scan.x0, scan.l, n));
  if (n == 0) return;
  bool floor = false;
  std::function<void(double)> done;
  if (progress) done = [progress](double f) { progress->at(f); };
  numerics::convergence(
      d, exact.data(),
      [&](const numerics::ConvergenceRow& r) {
        if (progress) progress->clear();
        floor = floor || r.at_floor;
        write(numerics::convergence_row_text(r));
      },
      0, nullptr, done);
  if (progress) progress->clear();
  write(numerics::convergence_footer(scan.x0, scan.l, floor));
}

}  // namespace report
