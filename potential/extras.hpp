// What the program tells about its picture beyond the screen itself: the
// line that describes one pixel (the probe), the comparison of the drawn
// potentials with the exact potential, and the data of every drawn pixel as
// CSV, the split of the error, the convergence table and the report figure
// with its equipotentials. None of it changes a pixel. The run's own share of
// it is one object, extras::Run, that main owns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console_graphics.hpp"
#include "evaluator/double_sums.hpp"
#include "evaluator/thread_pool.hpp"
#include "figure.hpp"
#include "numerics.hpp"
#include "options.hpp"
#include "scan.hpp"

namespace extras {

// The comparison of the drawn potentials with the exact one, over the drawn
// pixels off the bar's own row (where the exact potential is infinite).
struct Comparison {
  std::size_t pixels = 0;       // drawn pixels off the bar's row
  std::size_t compared = 0;     // of those, with an exact potential above 0
  double mean = 0, max = 0;     // of |V - exact| / exact, in %
  int max_x = -1, max_y = -1;   // the screen pixel of the largest
  std::size_t other_index = 0;  // pixels whose palette index differs from the exact's
  // Whether the sums covered the whole bar; when they did, the error split
  // into its discretisation and float rounding parts.
  bool complete = true;
  numerics::Split split;
};

// One picture's scan: its coordinates, the bar, and the potentials of the
// columns drawn so far.
class Picture {
 public:
  // The scan visits xs column by column and ys row by row; (xp, yp) is
  // drawn at screen pixel (int(xp), int(maximo_y - yp)). keep: whether the
  // drawn potentials are kept (for the comparison and the CSV).
  Picture(std::vector<float> xs, std::vector<float> ys, float x0, float y0, float l, int maximo_y,
          bool keep);

  // Column i is drawn, with these potentials row by row (ys.size() of them).
  void drawn(std::size_t i, const float* v);

  // The probe's line for screen pixel (x, y): the coordinates, the place
  // along and off the bar, the field model's potential there, the exact one,
  // their difference and the palette index. Safe from any thread while the
  // scan goes on.
  std::string describe(int x, int y) const;

  Comparison compare() const;

  // Starts computing what the comparison needs beyond the drawn potentials
  // (the exact potentials and the program's sums in double, of every
  // column), on the pool's threads while the scan goes on.
  void prepare_comparison();

  // The drawn columns, for the numerics.
  numerics::Drawn drawn_part() const;
  // The exact potential of every pixel of the scan, computed once.
  const std::vector<double>& exact_potentials() const { return exact_.values(); }
  int maximo_y() const { return maximo_y_; }

  // The kept pixels as CSV (x,y,v,v_exact,cor), a header line first.
  std::string csv() const;

 private:
  double exact(std::size_t i, std::size_t j) const;
  int screen_y(std::size_t j) const;

  const Scan scan_;
  // The scan's parts, by the names the rest of the picture reads them.
  const std::vector<float>&xs_ = scan_.xs, &ys_ = scan_.ys;
  const float &x0_ = scan_.x0, &y0_ = scan_.y0, &l_ = scan_.l;
  const int& maximo_y_ = scan_.maximo_y;
  bool keep_;
  std::vector<float> v_;                     // column by column, when kept
  std::vector<int> column_of_x_, row_of_y_;  // screen x / y -> index, or -1
  std::atomic<std::size_t> columns_{0};      // columns drawn so far
  const ExactPotentials exact_{scan_};       // every column's, computed once
  struct Prepared {
    std::vector<double> in_double;
  };
  mutable Task<Prepared> prepared_;
};

// The comparison as lines of text, each with its own line break.
std::string comparison_text(const Comparison& c);

// The legend's labels: 0, 30 kV, 60 kV, 90 kV and 120 kV where the colour
// scale puts them, and what its three blacks mean (indices 0, 16 and 248 to
// 255).
std::vector<cg::Settings::LegendLabel> legend_labels();
std::string legend_note();

// What the report figure shows of the picture: its screen of indices as
// the scan drew it (width x height), the drawn potentials, their errors
// against the exact potential, the colour bar's labels.
figure::Data figure_data(const Picture& p, int width, int height);

// The equipotentials every step volts over the columns drawn so far, and
// their labels in kV, for a view to draw over a screen `width` pixels wide
// (never over the bar's row).
cg::Hooks::Overlay equipotentials(const Picture& p, int width, double step);

// ---- The run's extras ----------------------------------------------------------

// What one run tells beside its screen, owned by main for the whole run:
// made from the command line before graphics start, it gives the graphics
// layer its settings (the probe, the legend, the CSV), takes the scan and
// each drawn column, and writes what comes after the closing text.
class Run {
 public:
  explicit Run(const Options& options);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // For cg::configure: the graphics layer's settings, the command line's
  // with the legend's labels added; and its hooks, the probe, the saving of
  // the CSV and the figure, and the equipotentials.
  cg::Settings settings();
  cg::Hooks hooks();

  // The scan is placed: from now on the probe describes its pixels. Returns
  // whether the scan's potentials are wanted (for the comparison, the
  // convergence table, the CSV, the figure or the equipotentials) as well as
  // its palette indices.
  bool scan(const std::vector<float>& xs, const std::vector<float>& ys, float x0, float y0, float l,
            int maximo_y);

  // Column i of the scan is drawn with these potentials (null when not kept).
  void drawn(std::size_t i, const float* v);

  // After the closing text: the comparison and the convergence table, on
  // new lines, when asked for; and when the sum over the elements stopped
  // short of the bar's end, a line on standard error that says where,
  // instead of the comparison (which would only measure the elements left
  // out; the convergence table, in double, is not affected).
  void finish();

 private:
  bool potentials_kept() const {
    return compare_ || convergence_ || !csv_.empty() || !figure_.path.empty() ||
           figure_.contour_step > 0;
  }
  // The convergence table, row by row as each is known.
  void convergence() const;

  // The run's picture, shared with the layer's callbacks (the probe, the
  // CSV), which keep it for as long as the layer holds them: a page's probe
  // still describes the last picture after main has returned.
  struct Shared {
    std::unique_ptr<Picture> picture;
    std::atomic<const Picture*> published{nullptr};  // picture, once the probe may read it
    std::atomic<int> width{0};                       // the screen's, once the scan is placed
  };
  // The figure's file, made from the picture.
  static std::string figure_file(const Shared& shared, const figure::Request& request);

  cg::Settings settings_;  // the command line's
  bool compare_, convergence_;
  std::string csv_;
  figure::Request figure_;
  float x0_ = 0, l_ = 0;  // the scan's bar
  bool drawn_ = false;    // a column of it is drawn
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace extras
