// The figure drawn with cairo, its text set with pango: the module that the
// program loads only when it makes a figure (figure.cpp). Built where cairo
// and pango are; the web page has none.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "figure.hpp"

#if __has_include(<cairo.h>) && __has_include(<pango/pangocairo.h>)

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <pango/pangocairo.h>

namespace figure {
namespace {

constexpr std::uint8_t kNoExact[3] = {128, 128, 128};
constexpr std::uint8_t kBarRow[3] = {255, 255, 255};

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string extension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Round steps for about `count` ticks over `span`: 1, 2 or 5 times a power of ten.
double nice_step(double span, int count) {
  const double raw = span / count, p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * p >= raw) return m * p;
  return 10 * p;
}

std::string number(double v) {
  char s[64];
  std::snprintf(s, sizeof s, "%.10g", std::fabs(v) < 1e-9 ? 0.0 : v);
  return s;
}

// Draws the figure on one cairo context; every text drawn is kept in texts.
class Painter {
 public:
  Painter(cairo_t* cr, const Data& d, const Request& r, std::vector<std::string>* texts)
      : cr_(cr),
        d_(d),
        r_(r),
        L_(layout(d, r)),
        s_(L_.sizes),
        vector_(is_vector(r.path)),
        thin_(vector_ ? 0.5 : 1.0),
        errors_(error_scale(d.error)),
        texts_(texts) {
    font_ = pango_font_description_from_string("DejaVu Sans");
  }
  ~Painter() { pango_font_description_free(font_); }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  void paint() {
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
    // The title, and its note on the line below.
    const double widest = L_.width - 2 * s_.font;
    if (d_.note.empty()) {
      text(d_.title, L_.width / 2.0, s_.top / 2.0, 0.5, 0.5, 1.1, false, widest);
    } else {
      text(d_.title, L_.width / 2.0, 1.3 * s_.font, 0.5, 0.5, 1.1, false, widest);
      text("(" + d_.note + ")", L_.width / 2.0, 2.3 * s_.font, 0.5, 0, 0.9, false, 0, widest);
    }
    if (L_.potential_x >= 0) panel(L_.potential_x, L_.potential_y, false);
    if (L_.error_x >= 0) panel(L_.error_x, L_.error_y, true);
  }

 private:
  // A layout of the text in the figure's font at `size` times its size,
  // broken into lines no wider than `wrap` (0: one line).
  PangoLayout* set(const std::string& t, double size, double wrap = 0, bool centred = false) {
    PangoLayout* layout = pango_cairo_create_layout(cr_);
    pango_font_description_set_absolute_size(font_, size * s_.font * PANGO_SCALE);
    pango_layout_set_font_description(layout, font_);
    if (wrap > 0) {
      pango_layout_set_width(layout, int(wrap * PANGO_SCALE));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
      if (centred) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    }
    pango_layout_set_text(layout, t.c_str(), -1);
    return layout;
  }

  // Text at (x, y), its anchor at fractions ax, ay of its extent; smaller
  // where it would be wider than `widest` (a long title), or broken into
  // lines no wider than `wrap`.
  void text(const std::string& t, double x, double y, double ax, double ay, double size = 1.0,
            bool vertical = false, double widest = 0, double wrap = 0) {
    texts_->push_back(t);
    PangoLayout* layout = set(t, size, wrap, ax == 0.5);
    int w, h;
    pango_layout_get_pixel_size(layout, &w, &h);
    if (widest > 0 && w > widest) {
      g_object_unref(layout);
      layout = set(t, size * widest / w, wrap, ax == 0.5);
      pango_layout_get_pixel_size(layout, &w, &h);
    }
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    if (vertical) cairo_rotate(cr_, -M_PI / 2);
    cairo_move_to(cr_, -ax * w, -ay * h);
    cairo_set_source_rgb(cr_, 0, 0, 0);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
    g_object_unref(layout);
  }

  double text_width(const std::string& t, double size) {
    PangoLayout* layout = set(t, size);
    int w, h;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return w;
  }

  std::array<std::uint8_t, 3> colour(std::size_t p, bool error) const {
    if (!error) return d_.palette[d_.index[p]];
    const double e = d_.error[p];
    if (std::isinf(e)) return {kBarRow[0], kBarRow[1], kBarRow[2]};
    if (std::isnan(e))
      return std::isnan(d_.volts[p])
                 ? std::array<std::uint8_t, 3>{0, 0, 0}
                 : std::array<std::uint8_t, 3>{kNoExact[0], kNoExact[1], kNoExact[2]};
    return error_colour(e, errors_);
  }

  // The screen's pixels as squares of `scale` output pixels. A PNG draws
  // each at its whole scale; a vector figure holds an image of `k` by `k`
  // squares a pixel, a few to each point, so that however a reader scales
  // or smooths it the squares keep their edges.
  void picture(double x, double y, bool error) {
    const int k = vector_ ? std::max(1, int(std::ceil(4 * L_.scale))) : 1;
    const int w = d_.width * k, h = d_.height * k;
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_surface_flush(img);
    unsigned char* data = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    for (int row = 0; row < h; ++row) {
      auto* out = reinterpret_cast<std::uint32_t*>(data + row * stride);
      for (int col = 0; col < w; ++col) {
        const auto c =
            colour(std::size_t(row / k) * std::size_t(d_.width) + std::size_t(col / k), error);
        out[col] = std::uint32_t(c[0]) << 16 | std::uint32_t(c[1]) << 8 | c[2];
      }
    }
    cairo_surface_mark_dirty(img);
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    cairo_scale(cr_, L_.scale / k, L_.scale / k);
    cairo_set_source_surface(cr_, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr_, 0, 0, w, h);
    cairo_fill(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(img);
  }

  // Where field x lies across a panel whose picture's left edge is at x:
  // screen column c is field x = c, the centre of its pixel.
  double across(double x, double field_x) const { return x + (field_x + 0.5) * L_.scale; }

  // The bar, to the picture's scale, in the strip above it: from its
  // uncharged left end, where it is a point, to its charged right end, as
  // thick as the strip allows, as its charge per metre grows (lambda = k
  // s); clipped to the picture, with the part off it left out.
  void bar(double x, double y) {
    if (!d_.bar || !(d_.l > 0)) return;
    const double pw = d_.width * L_.scale, strip = s_.strip;
    const double u0 = across(x, d_.x0), u1 = across(x, d_.x0 + d_.l);
    const double mid = y - strip / 2, half = strip * 0.3;
    cairo_save(cr_);
    cairo_rectangle(cr_, x, y - strip, pw, strip);
    cairo_clip(cr_);
    cairo_move_to(cr_, u0, mid);
    cairo_line_to(cr_, u1, mid - half);
    cairo_line_to(cr_, u1, mid + half);
    cairo_close_path(cr_);
    cairo_set_source_rgb(cr_, 0.55, 0.55, 0.55);
    cairo_fill_preserve(cr_);
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_set_line_width(cr_, thin_);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr_);
    cairo_restore(cr_);
  }

  // The label's text as the figure sets it, in output pixels.
  PangoLayout* label_text(const std::string& t) { return set(t, 0.9); }

  void equipotentials(double x, double y) {
    const double s = L_.scale;
    // A label's box: its text, a little wider on either side.
    const double pad = 2 * thin_;
    const cg::Hooks::Overlay o = d_.overlay([&](const std::string& t) {
      PangoLayout* layout = label_text(t);
      int w, h;
      pango_layout_get_pixel_size(layout, &w, &h);
      g_object_unref(layout);
      return cg::Hooks::Size{float((w + 2 * pad) / s), float(h / s)};
    });
    cairo_save(cr_);
    // Everywhere on the picture but the box kept clear.
    cairo_rectangle(cr_, x, y, d_.width * s, d_.height * s);
    const int left = std::max(0, o.clear_left), right = std::min(d_.width, o.clear_right);
    if (o.clear_to > o.clear_from && right > left)
      cairo_rectangle(cr_, x + left * s, y + o.clear_from * s, (right - left) * s,
                      (o.clear_to - o.clear_from) * s);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr_);
    cairo_set_line_width(cr_, std::max(thin_, s / 2.5));
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgb(cr_, 1, 1, 1);
    for (const auto& g : o.lines) {
      cairo_move_to(cr_, x + g.x0 * s, y + g.y0 * s);
      cairo_line_to(cr_, x + g.x1 * s, y + g.y1 * s);
    }
    cairo_stroke(cr_);
    field_lines(x, y, o);
    for (const auto& label : o.labels) {
      PangoLayout* layout = label_text(label.text);
      int w, h;
      pango_layout_get_pixel_size(layout, &w, &h);
      const double cx = x + label.at.x * s, cy = y + label.at.y * s;
      texts_->push_back(label.text);
      cairo_set_source_rgba(cr_, 0, 0, 0, 0.6);
      cairo_rectangle(cr_, cx - w / 2.0 - pad, cy - h / 2.0, w + 2 * pad, h);
      cairo_fill(cr_);
      cairo_set_source_rgb(cr_, 1, 1, 1);
      cairo_move_to(cr_, cx - w / 2.0, cy - h / 2.0);
      pango_cairo_show_layout(cr_, layout);
      g_object_unref(layout);
    }
    cairo_restore(cr_);
  }

  // The field lines: black on a thin white casing, so that they show on
  // every colour and stand apart from the white equipotentials; their
  // arrowheads filled the same way.
  void field_lines(double x, double y, const cg::Hooks::Overlay& o) {
    const double s = L_.scale, width = std::max(thin_, s / 2.5);
    auto path = [&] {
      for (const auto& g : o.streamlines) {
        cairo_move_to(cr_, x + g.x0 * s, y + g.y0 * s);
        cairo_line_to(cr_, x + g.x1 * s, y + g.y1 * s);
      }
      for (const auto& a : o.arrowheads) {
        cairo_move_to(cr_, x + a.tip.x * s, y + a.tip.y * s);
        cairo_line_to(cr_, x + a.left.x * s, y + a.left.y * s);
        cairo_line_to(cr_, x + a.right.x * s, y + a.right.y * s);
        cairo_close_path(cr_);
      }
    };
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_set_line_width(cr_, width + 2 * thin_);
    path();
    cairo_stroke(cr_);
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_set_line_width(cr_, width);
    path();
    cairo_stroke(cr_);
    for (const auto& a : o.arrowheads) {
      cairo_move_to(cr_, x + a.tip.x * s, y + a.tip.y * s);
      cairo_line_to(cr_, x + a.left.x * s, y + a.left.y * s);
      cairo_line_to(cr_, x + a.right.x * s, y + a.right.y * s);
      cairo_close_path(cr_);
    }
    cairo_fill(cr_);
  }

  void axes(double x, double y) {
    const double s = L_.scale, pw = d_.width * s, ph = d_.height * s, tick = s_.font / 2.0;
    const double gap = s_.font / 5;
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_set_line_width(cr_, thin_);
    cairo_rectangle(cr_, x - thin_ / 2, y - thin_ / 2, pw + thin_, ph + thin_);
    cairo_stroke(cr_);
    // Along the bar: screen column c is field x = c, so the centre of a
    // pixel at u (in screen pixels) is c = u - 1/2, metres c - x0.
    const double along0 = -0.5 - d_.x0, along1 = d_.width - 0.5 - d_.x0;
    const double sx = nice_step(along1 - along0, std::clamp(int(pw / (4.5 * s_.font)), 2, 7));
    for (double m = std::ceil(along0 / sx) * sx; m <= along1; m += sx) {
      const double u = across(x, m + d_.x0);
      cairo_move_to(cr_, u, y + ph + thin_ / 2);
      cairo_line_to(cr_, u, y + ph + thin_ / 2 + tick);
      cairo_stroke(cr_);
      text(number(m), u, y + ph + tick + gap, 0.5, 0, 0.9);
    }
    text(d_.along, x + pw / 2, y + ph + 2.2 * s_.font, 0.5, 0, 1.0, false, pw);
    // Off the bar's line: screen row v (in screen pixels, from the top) is
    // field y = maximo_y - (v - 1/2), metres off that minus y0.
    const double off_top = d_.maximo_y + 0.5 - d_.y0,
                 off_bottom = d_.maximo_y - d_.height + 0.5 - d_.y0;
    const double sy = nice_step(off_top - off_bottom, std::clamp(int(ph / (2.2 * s_.font)), 2, 6));
    for (double m = std::ceil(off_bottom / sy) * sy; m <= off_top; m += sy) {
      const double v = y + (d_.maximo_y + 0.5 - d_.y0 - m) * s;
      cairo_move_to(cr_, x - thin_ / 2, v);
      cairo_line_to(cr_, x - thin_ / 2 - tick, v);
      cairo_stroke(cr_);
      text(number(m), x - tick - gap, v, 1, 0.5, 0.9);
    }
    text(d_.off, x - 4.4 * s_.font, y + ph / 2, 0.5, 0.5, 1.0, true, ph);
  }

  void colour_bar(double x, double y, bool error) {
    const double pw = d_.width * L_.scale, top = y + d_.height * L_.scale + s_.axis;
    const double h = s_.bar;
    const int span = errors_.high - errors_.low;
    for (int k = 0; k < 256; ++k) {
      const auto c =
          error ? error_colour(std::pow(10.0, errors_.low + span * (k + 0.5) / 256), errors_)
                : d_.palette[std::size_t(k)];
      cairo_set_source_rgb(cr_, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
      // Each a hair wider, so that no seam shows between neighbours.
      cairo_rectangle(cr_, x + pw * k / 256, top, pw / 256 + thin_ / 2, h);
      cairo_fill(cr_);
    }
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_set_line_width(cr_, thin_);
    cairo_rectangle(cr_, x - thin_ / 2, top - thin_ / 2, pw + thin_, h + thin_);
    cairo_stroke(cr_);
    auto mark = [&](double at, const std::string& t) {
      const double u = x + pw * at / 256;
      cairo_move_to(cr_, u, top + h);
      cairo_line_to(cr_, u, top + h + s_.font / 3.0);
      cairo_stroke(cr_);
      if (t.empty()) return;
      text(t, u, top + h + s_.font / 3.0, at <= 0 ? 0 : at >= 256 ? 1 : 0.5, 0, 0.9);
    };
    const double note_at = top + h + s_.labels + s_.font / 5;
    if (error) {
      // A tick at every decade, labelled as often as the labels fit.
      double widest = 0;
      for (int p = errors_.low; p <= errors_.high; ++p)
        widest = std::max(widest, text_width(decade_label(errors_, p), 0.9));
      const int every = std::max(1, int(std::ceil((widest + s_.font) * span / std::max(1.0, pw))));
      std::vector<bool> labelled(std::size_t(span) + 1);
      for (int q = 0; q <= span; ++q) labelled[std::size_t(q)] = q % every == 0;
      // The top is labelled, and the label before it gives way when too near.
      labelled[std::size_t(span)] = true;
      for (int q = span - 1; q > 0 && q > span - every; --q) labelled[std::size_t(q)] = false;
      for (int q = 0; q <= span; ++q)
        mark(256.0 * q / span,
             labelled[std::size_t(q)] ? decade_label(errors_, errors_.low + q) : std::string());
      text(d_.error_note, x, note_at, 0, 0, 0.9, false, 0, pw);
    } else {
      for (const auto& lab : d_.labels) mark(lab.at, lab.text);
      text(d_.black_note, x, note_at, 0, 0, 0.9, false, 0, pw);
    }
  }

  void panel(double x, double y, bool error) {
    picture(x, y, error);
    if (!error && d_.overlay) equipotentials(x, y);
    axes(x, y);
    bar(x, y);
    colour_bar(x, y, error);
  }

  cairo_t* cr_;
  const Data& d_;
  const Request& r_;
  const Layout L_;
  const Sizes s_;
  const bool vector_;
  const double thin_;  // the thinnest line drawn: a pixel of a PNG, half a point
  const ErrorScale errors_;
  std::vector<std::string>* texts_;
  PangoFontDescription* font_;
};

std::string escape_xml(const std::string& t) {
  std::string out;
  for (char c : t) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string draw(const Data& d, const Request& r, std::string* why) {
  const std::string ext = extension(r.path);
  if (ext != "png" && ext != "svg" && ext != "pdf") {
    *why = "a figure's name ends in .png, .svg or .pdf";
    return "";
  }
  const Layout L = layout(d, r);
  std::string bytes;
  cairo_surface_t* surface = nullptr;
  if (ext == "png")
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(std::lround(L.width)),
                                         int(std::lround(L.height)));
  if (ext == "svg")
    surface = cairo_svg_surface_create_for_stream(append, &bytes, L.width, L.height);
  if (ext == "pdf")
    surface = cairo_pdf_surface_create_for_stream(append, &bytes, L.width, L.height);
  if (ext == "svg") cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PT);
  cairo_t* cr = cairo_create(surface);
  std::vector<std::string> texts;
  {
    Painter p(cr, d, r, &texts);
    p.paint();
  }
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS && ext == "png")
    status = cairo_surface_write_to_png_stream(surface, append, &bytes);
  cairo_surface_finish(surface);  // an SVG or PDF is written out here
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    *why = cairo_status_to_string(status);
    return "";
  }
  if (ext == "svg") {
    // Its texts are drawn as outlines; the title and every text also go
    // into the document as words, for readers and searches.
    const std::size_t open = bytes.find("<svg");
    const std::size_t end = open == std::string::npos ? open : bytes.find('>', open);
    if (end != std::string::npos) {
      std::string words =
          "\n<title>" + escape_xml(texts.empty() ? "" : texts[0]) + "</title>\n<desc>";
      for (std::size_t i = 1; i < texts.size(); ++i) words += escape_xml(texts[i]) + "\n";
      bytes.insert(end + 1, words + "</desc>");
    }
    // The picture's pixels stay squares when a viewer scales its image.
    const std::string image = "<image ";
    const std::string crisp =
        "<image image-rendering=\"optimizeSpeed\" style=\"image-rendering:pixelated\" ";
    for (std::size_t at = bytes.find(image); at != std::string::npos;
         at = bytes.find(image, at + crisp.size()))
      bytes.replace(at, image.size(), crisp);
  }
  return bytes;
}

}  // namespace figure

extern "C" __attribute__((visibility("default"))) void potential_draw_figure(
    const figure::Data* d, const figure::Request* r, std::string* bytes, std::string* why) {
  *bytes = figure::draw(*d, *r, why);
}

#endif
