#include "scale.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "console_graphics.hpp"
#include "contours.hpp"
#include "field.hpp"

namespace report::scale {
namespace {

// The index of Vmax and of every potential above it.
constexpr int kTop = 255;
// Index positions per volt: the factor of cor_do_potencial.
const double kPerVolt = kTop / (double(model::Vmax) - double(model::Vmin));

// The runs of neighbouring black indices of the palette, first and last.
std::vector<std::pair<int, int>> black_runs() {
  const auto palette = cg::palette();
  auto black = [&](int i) {
    const auto& c = palette[std::size_t(i)];
    return c[0] == 0 && c[1] == 0 && c[2] == 0;
  };
  std::vector<std::pair<int, int>> runs;
  for (int i = 0; i <= kTop; ++i) {
    if (!black(i)) continue;
    int j = i;
    while (j < kTop && black(j + 1)) ++j;
    runs.push_back({i, j});
    i = j;
  }
  return runs;
}

// "index 0 (up to 470 V), 16 (7.5 to 8.0 kV) and 248 to 255 (from 116.7
// kV)": each run of blacks with the potentials it stands for.
std::string blacks(const std::vector<std::pair<int, int>>& runs, int digits) {
  std::string s;
  for (std::size_t n = 0; n < runs.size(); ++n) {
    const auto [i, j] = runs[n];
    if (n) s += n + 1 == runs.size() ? " and " : ", ";
    if (n == 0) s += "index ";
    s += std::to_string(i);
    if (j != i) s += " to " + std::to_string(j);
    char range[96];
    if (i == 0)  // every potential below the scale, too: the whole volts of index 0
      std::snprintf(range, sizeof range, "up to %.0f V", std::ceil(volts_at(j + 1)) - 1);
    else if (j == kTop)  // every potential above the scale, too
      std::snprintf(range, sizeof range, "from %.*f kV", digits, volts_at(i) / 1000);
    else
      std::snprintf(range, sizeof range, "%.*f to %.*f kV", digits, volts_at(i) / 1000, digits,
                    volts_at(j + 1) / 1000);
    s += std::string(" (") + range + ")";
  }
  return s;
}

}  // namespace

std::string kilovolts(double volts) {
  char s[64];
  std::snprintf(s, sizeof s, "%.10g kV", volts / 1000);
  return s;
}

double index_of(double volts) { return (volts - double(model::Vmin)) * kPerVolt; }

double volts_at(double at) { return at / kPerVolt + double(model::Vmin); }

std::vector<cg::Settings::LegendLabel> labels() {
  std::vector<cg::Settings::LegendLabel> out;
  const double span = double(model::Vmax) - double(model::Vmin);
  for (int quarter = 0; quarter <= 4; ++quarter) {
    const double v = double(model::Vmin) + span * quarter / 4;
    out.push_back({index_of(v), v == 0 ? "0" : kilovolts(v)});
  }
  return out;
}

std::vector<double> levels(double step) {
  return contours::levels(step, double(model::Vmin), double(model::Vmax));
}

std::string black_note(int digits) { return "black: " + blacks(black_runs(), digits); }

std::string help() {
  const auto runs = black_runs();
  static const char* const kCounts[] = {"no", "one", "two", "three", "four", "five"};
  const std::string count =
      runs.size() < std::size(kCounts) ? kCounts[runs.size()] : std::to_string(runs.size());
  char formula[128];
  if (model::Vmin == 0)
    std::snprintf(formula, sizeof formula, "V x %d / %.0f V", kTop, double(model::Vmax));
  else
    std::snprintf(formula, sizeof formula, "(V - %.0f V) x %d / %.0f V", double(model::Vmin), kTop,
                  double(model::Vmax) - double(model::Vmin));
  return std::string("A pixel's palette index is the whole part of ") + formula + ", from 0 to " +
         std::to_string(kTop) + ". The VGA palette shows black at " + count +
         (runs.size() == 1 ? " place" : " places") + " of that scale: at " + blacks(runs, 1) + ".";
}

}  // namespace report::scale
