// What one run tells beside its screen, owned by main for the whole run.
// Made from the command line before graphics start, it gives the graphics
// layer its settings (the legend's words among them) and its hooks into the
// run (the probe's line, the lines over the views, the CSV and the
// figure as files), takes the scan and each drawn column, and writes what
// comes after the closing text.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "evaluator/thread_pool.hpp"
#include "field_lines.hpp"
#include "figure.hpp"
#include "options.hpp"
#include "picture.hpp"
#include "scan.hpp"
#include "settings.hpp"

class Run {
 public:
  explicit Run(const Options& options);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // For cg::configure: the graphics layer's settings, the command line's
  // with the legend's labels and note; and its hooks into the run, the
  // probe's line, the equipotentials and field lines, the CSV and the figure.
  cg::Settings settings();
  cg::Hooks hooks();

  // The scan is placed: from now on the probe describes its pixels. Returns
  // whether the scan's potentials are wanted (for the comparison, the
  // convergence table, the CSV, the figure or the equipotentials) as well as
  // its palette indices.
  bool scan(const Scan& scan);

  // Where the scan keeps its potentials, column by column (null when they
  // are not wanted): the picture reads them there. Before the first column.
  void potentials_from(std::shared_ptr<const float[]> v);

  // Column i of the scan is drawn.
  void drawn(std::size_t i);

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

  // The run's picture, shared with the layer's hooks, which keep it for as
  // long as the layer holds them: a page's probe still describes the last
  // picture after main has returned.
  struct Shared {
    std::unique_ptr<report::Picture> picture;
    std::atomic<const report::Picture*> published{nullptr};  // picture, once the probe may read it
    std::once_flag traced;  // the field lines, traced for the views when first asked for
    report::FieldLines field_lines;
  };

  cg::Settings settings_;  // the command line's
  bool compare_, convergence_;
  std::string csv_;
  figure::Request figure_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  // What the comparison computes while the scan draws; ended before the
  // picture it reads.
  Task<std::vector<double>> comparison_;
};
