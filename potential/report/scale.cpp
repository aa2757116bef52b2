#include "scale.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "console_graphics.hpp"
#include "contours.hpp"
#include "field.hpp"
#include "messages.hpp"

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
    // TRANSLATORS: between the runs of black indices of a list, "A, B and C".
    if (n) s += n + 1 == runs.size() ? _(" and ") : ", ";
    // TRANSLATORS: the palette's indices, at the head of their list.
    if (n == 0) s += _("index ");
    // TRANSLATORS: a run of palette indices, first to last.
    s += j != i ? cg::format(_("%d to %d"), i, j) : std::to_string(i);
    std::string range;
    if (i == 0)  // every potential below the scale, too: the whole volts of index 0
      // TRANSLATORS: the potentials of the scale's first index, in volts.
      range = cg::format(_("up to %.0f V"), std::ceil(volts_at(j + 1)) - 1);
    else if (j == kTop)  // every potential above the scale, too
      // TRANSLATORS: the potentials of the scale's last indices, in kV.
      range = cg::format(_("from %.*f kV"), digits, volts_at(i) / 1000);
    else
      // TRANSLATORS: the potentials of a run of indices, in kV.
      range = cg::format(_("%.*f to %.*f kV"), digits, volts_at(i) / 1000, digits,
                         volts_at(j + 1) / 1000);
    s += " (" + range + ")";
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

std::string black_note(int digits) {
  // TRANSLATORS: the legend's note: the potentials that the palette shows in
  // black ("black: index 0 (up to 470 V), ...").
  return cg::format(_("black: %s"), blacks(black_runs(), digits).c_str());
}

std::string help() {
  const auto runs = black_runs();
  // TRANSLATORS: how many places of the scale are black, as a word.
  static const char* const kCounts[] = {N_("no"),    N_("one"),  N_("two"),
                                        N_("three"), N_("four"), N_("five")};
  const std::string count =
      runs.size() < std::size(kCounts) ? _(kCounts[runs.size()]) : std::to_string(runs.size());
  char formula[128];
  if (model::Vmin == 0)
    std::snprintf(formula, sizeof formula, "V x %d / %.0f V", kTop, double(model::Vmax));
  else
    std::snprintf(formula, sizeof formula, "(V - %.0f V) x %d / %.0f V", double(model::Vmin), kTop,
                  double(model::Vmax) - double(model::Vmin));
  // TRANSLATORS: the help's words on the colour scale: the formula of a
  // pixel's index, the top index, then the count of black places as a word
  // and the list of them.
  return cg::format(_("A pixel's palette index is the whole part of %s, from 0 to %d."), formula,
                    kTop) +
         " " +
         cg::format(
             P_("The VGA palette shows black at %s place of that scale: at %s.",
                "The VGA palette shows black at %s places of that scale: at %s.", runs.size()),
             count.c_str(), blacks(runs, 1).c_str());
}

}  // namespace report::scale
