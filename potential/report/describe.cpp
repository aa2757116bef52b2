#include "describe.hpp"

#include <cmath>
#include <cstdio>
#include <optional>

#include "field.hpp"
#include "messages.hpp"

namespace report {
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

// The exact field at (xp, yp): its magnitude, and its direction as an angle
// from +x counter-clockwise, 0 to 360 degrees.
std::string field_text(float xp, float yp, const Scan& scan) {
  const std::optional<Field> e = exact_field(xp, yp, scan.x0, scan.y0, scan.l);
  // TRANSLATORS: the probe's electric field where the pixel is on the bar.
  if (!e) return std::string(" | ") + _("E=not defined (on the bar)");
  const double magnitude = std::hypot(e->ex, e->ey);
  char s[96];
  if (!(magnitude > 0)) {
    std::snprintf(s, sizeof s, " | E=%.4g V/m", magnitude);
    return s;
  }
  double degrees = std::atan2(e->ey, e->ex) * 180 / M_PI;
  if (degrees < 0) degrees += 360;
  if (std::nearbyint(degrees) >= 360) degrees = 0;  // would be written 360
  // TRANSLATORS: the probe's electric field: its magnitude, and its
  // direction in degrees counter-clockwise from +x.
  return " | " + cg::format(_("E=%.4g V/m at %.0f deg"), magnitude, degrees);
}

}  // namespace

std::string describe(const Picture& p, int x, int y) {
  std::string s = "x=" + std::to_string(x) + " y=" + std::to_string(y) + " | ";
  const int i = p.column_at(x), j = p.row_at(y);
  // TRANSLATORS: the probe's pixel has no potential yet.
  if (i < 0 || j < 0 || std::size_t(i) >= p.columns_drawn()) return s + _("not drawn");
  // The potential as drawn, where the scan keeps it, else computed afresh
  // (the same float); the exact one computed afresh, as the picture's are
  // (the same double): the probe asks while the scan draws, before the
  // picture's exact potentials are there.
  const Scan& scan = p.scan();
  const float xp = scan.xs[std::size_t(i)], yp = scan.ys[std::size_t(j)];
  const float* const drawn = p.potentials();
  const float v = drawn ? drawn[std::size_t(i) * scan.rows() + std::size_t(j)]
                        : potencial(xp, yp, scan.x0, scan.y0, scan.l);
  const double e = exact_potential(xp, yp, scan.x0, scan.y0, scan.l);
  // TRANSLATORS: where the probe's pixel is: metres along the bar from its
  // left end, and metres off the bar's line.
  s += cg::format(_("%s m along, %s m off the bar"), metres(double(xp) - double(scan.x0)).c_str(),
                  metres(std::fabs(double(yp) - double(scan.y0))).c_str()) +
       " | V=" + volts(v) + " V, ";
  if (std::isinf(e)) {
    // TRANSLATORS: the exact potential on the bar itself.
    s += _("exact=infinite (on the bar)");
  } else {
    // TRANSLATORS: the exact potential, in volts.
    s += cg::format(_("exact=%s V"), volts(e).c_str());
    if (e > 0) {
      char d[64];
      std::snprintf(d, sizeof d, " (%.2g %%)", (double(v) - e) / e * 100);
      s += d;
    }
  }
  return s + " | cor=" + std::to_string(cor_do_potencial(v)) + field_text(xp, yp, scan);
}

}  // namespace report
