#include "words.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "messages.hpp"

namespace report {
namespace {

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

std::string metres(float m) { return shortest(m); }
std::string metres(double m) { return shortest(m); }

std::string bar_of(float l) {
  // TRANSLATORS: the bar, named by its length in metres, as the figures'
  // titles and the convergence table's head name it ("Potential of a bar of
  // 300 m ...").
  return std::isfinite(l) ? cg::format(_("bar of %s m"), metres(l).c_str())
                          : _("bar of no finite length");
}

std::string potential_text(double volts) {
  static const struct {
    double unit;
    const char* name;
  } kUnits[] = {{1e9, "GV"},  {1e6, "MV"},       {1e3, "kV"}, {1, "V"},
                {1e-3, "mV"}, {1e-6, "\u00b5V"}, {1e-9, "nV"}};
  const double v = std::fabs(volts);
  // kV from 1 kV, and for nothing at all; else the unit that writes it from 1.
  const auto* u = &kUnits[2];
  if (v >= 1e6 || (v > 0 && v < 1e3)) {
    u = &kUnits[std::size(kUnits) - 1];
    for (const auto& unit : kUnits)
      if (v >= unit.unit) {
        u = &unit;
        break;
      }
  }
  char s[64];
  std::snprintf(s, sizeof s, "%.6g %s", volts / u->unit, u->name);
  return s;
}

}  // namespace report
