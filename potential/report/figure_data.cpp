#include "figure_data.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_graphics.hpp"
#include "field.hpp"
#include "field_lines.hpp"
#include "messages.hpp"
#include "overlay.hpp"
#include "scale.hpp"
#include "words.hpp"

namespace report {

figure::Data figure_data(const Picture& p, const figure::Request& r) {
  figure::Data f;
  f.width = p.width();
  f.height = p.height();
  const std::size_t pixels = std::size_t(f.width) * std::size_t(f.height);
  f.index.assign(pixels, 0);
  f.volts.assign(pixels, NAN);
  f.error.assign(pixels, NAN);
  f.palette = cg::palette();
  const Scan& scan = p.scan();
  f.x0 = scan.x0;
  f.y0 = scan.y0;
  f.l = scan.l;
  f.maximo_y = scan.maximo_y;
  if (const float* v = p.potentials()) {
    const std::vector<double>& exact = p.exact();
    p.each_drawn_pixel([&](std::size_t i, std::size_t j, std::size_t at) {
      const float vij = v[i * scan.rows() + j];
      const double e = exact[i * scan.rows() + j];
      f.index[at] = std::uint8_t(cor_do_potencial(vij));
      f.volts[at] = vij;
      if (on_the_bar(scan.xs[i], scan.ys[j], scan.x0, scan.y0, scan.l))
        f.error[at] = INFINITY;  // the bar itself, never compared
      else if (e > 0)
        f.error[at] = std::fabs(double(vij) - e) / e * 100;
    });
  }
  FieldLines lines;
  if (r.field_lines > 0) lines = field_lines(scan, r.field_lines);
  // The title: the bar's length and the law of its charge.
  const bool finite = std::isfinite(scan.l) && std::isfinite(scan.x0);
  const std::string bar = finite ? bar_of(scan.l) : bar_of(INFINITY);
  // TRANSLATORS: the law of the bar's charge, after the bar in the
  // figures' titles ("... a bar of 300 m charged as λ = k·s ...").
  const std::string law = _("charged as \u03bb = k\u00b7s");
  if (r.show == figure::Show::potential)
    // TRANSLATORS: a figure's title: the bar ("bar of 300 m") and the law
    // of its charge; s is the distance along the bar.
    f.title = cg::format(_("Potential of a %s %s (s from its left end)"), bar.c_str(), law.c_str());
  if (r.show == figure::Show::error)
    // TRANSLATORS: a figure's title: the bar and the law of its charge.
    f.title =
        cg::format(_("Relative error |V \u2212 exact| / exact, %s %s"), bar.c_str(), law.c_str());
  if (r.show == figure::Show::both)
    // TRANSLATORS: a figure's title: the bar and the law of its charge.
    f.title = cg::format(_("Potential and its relative error, %s %s (s from its left end)"),
                         bar.c_str(), law.c_str());
  // TRANSLATORS: the figures' axis titles.
  f.along = _("metres along the bar, from its left end");
  f.off = _("metres off the bar's line");
  // TRANSLATORS: the note under the error map's colour bar.
  f.error_note =
      _("|V \u2212 exact| / exact, logarithmic; white: the bar itself (not compared); "
        "grey: no exact potential above 0");
  // What there is to say about it, in one line after the title.
  std::vector<std::string> notes;
  if (!finite) {
    // No bar to measure along: the axis counts from the screen's middle.
    // TRANSLATORS: a figure's notes, after its title, joined by "; ".
    notes.push_back(_("its length is not a finite number: no bar is drawn"));
    f.x0 = scan.maximo_x / 2;
    // TRANSLATORS: the axis title along the bar when there is no bar.
    f.along = _("metres from the screen's middle column");
    f.bar = false;
  } else if (where_the_sum_stops(scan.x0, scan.l)) {
    notes.push_back(_("its sums stop early: the element positions stop advancing as floats"));
  }
  std::size_t drawn = 0, at_top = 0, at_bottom = 0;
  double low = INFINITY, high = -INFINITY;
  for (std::size_t at = 0; at < pixels; ++at) {
    if (std::isnan(f.volts[at])) continue;
    ++drawn;
    at_top += f.index[at] == 255;
    at_bottom += f.index[at] == 0;
    if (std::isinf(f.error[at])) continue;  // the bar itself, no boundary of the levels
    low = std::min(low, f.volts[at]);
    high = std::max(high, f.volts[at]);
  }
  if (drawn && at_top == drawn)
    // TRANSLATORS: the potential of the colour scale's top ("120 kV").
    notes.push_back(cg::format(_("every pixel is at or above %s, the colour scale's top (black)"),
                               scale::kilovolts(double(model::Vmax)).c_str()));
  if (drawn && at_bottom == drawn)
    notes.push_back(finite && !(scan.l > 0)
                        ? _("a bar of length 0 or less has no charge: every pixel is at 0 V")
                        : _("every pixel is at index 0 of the colour scale (black)"));
  if (drawn && r.contour_step > 0 &&
      levels_over(r.contour_step * 1000, low, high) != scale::levels(r.contour_step * 1000))
    notes.push_back(levels_over(r.contour_step * 1000, low, high).empty()
                        ? _("no equipotentials: the potential is the same everywhere")
                        : _("equipotentials at round levels of the field's own range"));
  if (!lines.note.empty()) notes.push_back(lines.note);  // why there are no field lines
  for (const std::string& n : notes) f.note += (f.note.empty() ? "" : "; ") + n;
  f.labels = scale::labels();
  f.black_note = scale::black_note(2);
  if (r.contour_step > 0)
    f.overlay = [&p, step = r.contour_step * 1000](const cg::Hooks::MeasureText& measure) {
      return equipotentials(p, step, measure);
    };
  if (r.field_lines > 0) {
    // The field lines, traced once for the figure, over what it shows.
    f.overlay = [&p, lines = std::move(lines),
                 equipotentials = f.overlay](const cg::Hooks::MeasureText& measure) {
      cg::Hooks::Overlay o = equipotentials ? equipotentials(measure) : cg::Hooks::Overlay();
      add_field_lines(o, lines, p);
      clear_labels(o, measure);
      return o;
    };
  }
  return f;
}

std::string figure_file(const Picture& p, const figure::Request& r) {
  std::string why;
  std::string bytes = figure::render(figure_data(p, r), r, &why);
  // The layer says why the file could not be made, as for a file not saved.
  if (bytes.empty()) throw std::runtime_error(why);
  return bytes;
}

}  // namespace report
