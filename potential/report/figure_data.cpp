#include "figure_data.hpp"

#include <cmath>
#include <stdexcept>

#include "console_graphics.hpp"
#include "field.hpp"
#include "field_lines.hpp"
#include "overlay.hpp"
#include "scale.hpp"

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
  if (where_the_sum_stops(scan.x0, scan.l))
    f.note = "its sums stop early: the element positions stop advancing as floats";
  if (!lines.note.empty())  // why there are no field lines, once
    f.note = f.note.empty() ? lines.note : f.note + ", so no field lines";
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
