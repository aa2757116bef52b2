#include "run.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "comparison.hpp"
#include "console_graphics.hpp"
#include "describe.hpp"
#include "field.hpp"
#include "field_lines.hpp"
#include "figure_data.hpp"
#include "messages.hpp"
#include "overlay.hpp"
#include "scale.hpp"
#include "words.hpp"

Run::Run(const Options& options)
    : settings_(options.settings),
      compare_(options.compare),
      convergence_(options.convergence),
      csv_(options.csv) {
  figure_.path = options.figure;
  figure_.scale = options.figure_scale;
  figure_.contour_step = options.contours;
  figure_.field_lines = options.field_lines;
  figure_.show = options.show == "error"  ? figure::Show::error
                 : options.show == "both" ? figure::Show::both
                                          : figure::Show::potential;
}

cg::Settings Run::settings() {
  cg::Settings s = settings_;
  s.text_domain = POTENTIAL_TEXT_DOMAIN;  // the layer's messages are in the program's catalogues
  s.legend_labels = report::scale::labels();
  s.legend_note = report::scale::black_note();
  s.drawing_used = compare_ || convergence_;
  return s;
}

cg::Hooks Run::hooks() {
  cg::Hooks s;
  // The probe's line about screen pixel (x, y), or empty when there is no
  // picture yet; from the probe's thread while the scan goes on.
  s.describe = [shared = shared_](int x, int y) {
    const report::Picture* p = shared->published.load(std::memory_order_acquire);
    return p ? report::describe(*p, x, y) : std::string();
  };
  if (figure_.contour_step > 0 || figure_.field_lines > 0) {
    s.overlay = [shared = shared_, step = figure_.contour_step * 1000.0,
                 lines = figure_.field_lines](const cg::Hooks::MeasureText& measure) {
      const report::Picture* p = shared->published.load(std::memory_order_acquire);
      if (!p) return cg::Hooks::Overlay();
      try {
        cg::Hooks::Overlay o =
            step > 0 ? report::equipotentials(*p, step, measure) : cg::Hooks::Overlay();
        if (lines > 0) {
          // Traced once, by the first view that asks.
          std::call_once(shared->traced,
                         [&] { shared->field_lines = report::field_lines(p->scan(), lines); });
          report::add_field_lines(o, shared->field_lines, *p);
          report::clear_labels(o, measure);
        }
        return o;
      } catch (const std::bad_alloc&) {
        return cg::Hooks::Overlay();  // no memory for the lines: the picture goes on without
      }
    };
  }
  // A file's contents that cannot be had for want of memory: said so.
  const auto in_memory = [](auto make) {
    return [make] {
      try {
        return make();
      } catch (const std::bad_alloc&) {
        // TRANSLATORS: why a file was not saved ("cannot save the figure to
        // map.svg: no memory to make it").
        throw std::runtime_error(_("no memory to make it"));
      }
    };
  };
  if (!csv_.empty()) {
    // TRANSLATORS: what the CSV file holds, as the messages about saving
    // it name it ("cannot save the data to map.csv: ...").
    s.files.push_back({csv_, _("the data"), in_memory([shared = shared_] {
                         const report::Picture* p = shared->picture.get();
                         return p ? p->csv() : report::Picture(Scan{}).csv();
                       })});
  }
  if (!figure_.path.empty()) {
    // TRANSLATORS: the report's figure, as the messages about saving it
    // name it ("cannot save the figure to map.svg: ...").
    s.files.push_back(
        {figure_.path, _("the figure"), in_memory([shared = shared_, request = figure_] {
           if (shared->picture) return report::figure_file(*shared->picture, request);
           Scan none;  // no scan: an empty screen
           none.maximo_y = 199;
           return report::figure_file(report::Picture(none), request);
         })});
  }
  return s;
}

bool Run::scan(const Scan& scan) {
  if (!shared_->picture) {  // one picture a run
    shared_->picture = std::make_unique<report::Picture>(scan);
    if (compare_) comparison_ = report::begin_comparison(*shared_->picture);
    shared_->published.store(shared_->picture.get(), std::memory_order_release);
  }
  return potentials_kept();
}

void Run::potentials_from(std::shared_ptr<const float[]> v) {
  if (shared_->picture) shared_->picture->potentials_from(std::move(v));
}

void Run::drawn(std::size_t i) {
  if (shared_->picture) shared_->picture->drawn(i);
}

void Run::finish() {
  const report::Picture* p = shared_->picture.get();
  const float x0 = p ? p->scan().x0 : 0, l = p ? p->scan().l : 0;
  const std::optional<float> stop =
      p && p->columns_drawn() ? where_the_sum_stops(x0, l) : std::nullopt;
  if (compare_ && !stop) {
    const report::Comparison c =
        p ? report::compare(*p, std::move(comparison_)) : report::Comparison{};
    cg::printf_utf8("\n%s", report::comparison_text(c).c_str());
  }
  if (convergence_ && p) {
    // How far it has come, where standard error is a terminal to see it.
    std::unique_ptr<report::Progress> progress;
    if (isatty(STDERR_FILENO))
      progress = std::make_unique<report::Progress>(
          [](const std::string& utf8) {
            const std::string text = cg::terminal_text(utf8);
            if (write(STDERR_FILENO, text.data(), text.size()) < 0) {
              // Standard error is gone: the table goes on without it.
            }
          },
          settings_.name,
          [] {
            return std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
          });
    report::convergence(
        *p, [](const std::string& line) { cg::printf_utf8("%s", line.c_str()); }, progress.get());
  }
  if (!stop) return;
  const float x = *stop;
  // The closing text leaves a terminal's cursor after the address.
  const bool after_address = isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
  const std::string line =
      std::string(after_address ? "\n" : "") + settings_.name + ": " +
      cg::terminal_text(cg::format(
          // TRANSLATORS: where the sum stopped (x), how far along the bar
          // that is, and the bar's length, all in metres.
          _("the sum stopped at x = %s m, %s m along the bar of %s m (|x| >= 2^23 = 8388608 m, "
            "where a step of 0.5 no longer moves a float)"),
          report::metres(x).c_str(), report::metres(double(x) - double(x0)).c_str(),
          report::metres(l).c_str())) +
      "\n";
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Standard error is gone: nothing else can tell.
  }
}
