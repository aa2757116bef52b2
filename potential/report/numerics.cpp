#include "numerics.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>

#include "evaluator/double_sums.hpp"
#include "evaluator/thread_pool.hpp"
#include "field.hpp"
#include "messages.hpp"
#include "words.hpp"

namespace numerics {

bool sum_covers_bar(float x0, float l) { return !where_the_sum_stops(x0, l); }

// TRANSLATORS: the rules of the convergence table, each one word of the
// table's RULE column: the sum over each element's left end, and over its
// midpoint.
const char* rule_name(Rule r) { return r == Rule::left ? _("left") : _("midpoint"); }

// ---- The split -----------------------------------------------------------------------

std::size_t compared_pixels(const Drawn& d, const double* exact) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < d.columns; ++i)
    for (std::size_t j = 0; j < d.rows(); ++j) n += compared(d, i, j, exact[i * d.rows() + j]);
  return n;
}

namespace {

// work(first, last, part) over groups of columns, each group's part its own,
// on threads (for about `ns` nanoseconds a pixel): the parts in the order of
// the columns, whatever the threads.
template <class Part, class Work>
std::vector<Part> by_columns(const Drawn& d, double ns, unsigned threads, Work work) {
  constexpr std::size_t kGroup = 16;
  const std::size_t groups = (d.columns + kGroup - 1) / kGroup;
  std::vector<Part> parts(groups);
  share(groups, threads_for(double(d.columns) * double(d.rows()) * ns, threads),
        [&](std::size_t g) { work(g * kGroup, std::min(d.columns, (g + 1) * kGroup), parts[g]); });
  return parts;
}

}  // namespace

Total total(const Drawn& d, const double* exact, unsigned threads) {
  struct Part {
    Total t;
    double sum = 0;
  };
  const auto parts =
      by_columns<Part>(d, 20, threads, [&](std::size_t first, std::size_t last, Part& p) {
        for (std::size_t i = first; i < last; ++i) {
          for (std::size_t j = 0; j < d.rows(); ++j) {
            if (on_the_bar(d, i, j)) continue;  // the bar itself
            ++p.t.pixels;
            const float v = d.v[i * d.rows() + j];
            const double e = exact[i * d.rows() + j];
            if (cor_do_potencial(v) != cor_do_potencial(float(e))) ++p.t.other_cor;
            if (!(e > 0)) continue;
            const double diff = std::fabs(double(v) - e) / e * 100;
            ++p.t.compared;
            p.sum += diff;
            if (diff > p.t.max || p.t.compared == 1) {
              p.t.max = diff;
              p.t.max_i = i;
              p.t.max_j = j;
            }
          }
        }
      });
  Total t;
  double sum = 0;
  for (const Part& p : parts) {
    t.pixels += p.t.pixels;
    t.other_cor += p.t.other_cor;
    if (p.t.compared && (p.t.max > t.max || t.compared == 0)) {
      t.max = p.t.max;
      t.max_i = p.t.max_i;
      t.max_j = p.t.max_j;
    }
    t.compared += p.t.compared;
    sum += p.sum;
  }
  if (t.compared) t.mean = sum / double(t.compared);
  return t;
}

Split split(const Drawn& d, const double* exact, const double* in_double, unsigned threads) {
  struct Part {
    Split s;
    double dsum = 0, rsum = 0;
  };
  const auto parts =
      by_columns<Part>(d, 3, threads, [&](std::size_t first, std::size_t last, Part& p) {
        for (std::size_t i = first; i < last; ++i) {
          for (std::size_t j = 0; j < d.rows(); ++j) {
            const std::size_t at = i * d.rows() + j;
            if (!compared(d, i, j, exact[at])) continue;
            const double dis = std::fabs(in_double[at] - exact[at]) / exact[at] * 100;
            const double rou = std::fabs(double(d.v[at]) - in_double[at]) / exact[at] * 100;
            ++p.s.compared;
            p.dsum += dis;
            p.rsum += rou;
            p.s.discretisation_max = std::max(p.s.discretisation_max, dis);
            p.s.rounding_max = std::max(p.s.rounding_max, rou);
          }
        }
      });
  Split s;
  double dsum = 0, rsum = 0;
  for (const Part& p : parts) {
    s.compared += p.s.compared;
    dsum += p.dsum;
    rsum += p.rsum;
    s.discretisation_max = std::max(s.discretisation_max, p.s.discretisation_max);
    s.rounding_max = std::max(s.rounding_max, p.s.rounding_max);
  }
  if (s.compared) {
    s.discretisation_mean = dsum / double(s.compared);
    s.rounding_mean = rsum / double(s.compared);
  }
  return s;
}

std::string split_text(const Split& s) {
  if (s.compared == 0) return "";
  // TRANSLATORS: the comparison's split of the error: the discretisation
  // error (the sum in double against the exact potential) and the float
  // rounding error (the float sum against the double one), their mean and
  // largest, in per cent.
  return cg::format(
      _("discretisation (the same sum in double): mean %.4g %%, max %.4g %%\n"
        "float rounding (the float sum against the double sum): mean %.4g %%, max %.4g %%\n"),
      s.discretisation_mean, s.discretisation_max, s.rounding_mean, s.rounding_max);
}

// ---- The convergence table -------------------------------------------------------------

double elements(float l, double dl) { return l > 0 ? std::ceil(double(l) / dl) : 0; }

double finest_length(float l) {
  double finest = 0, sum = 0;
  for (double dl : kLengths) {
    sum += 2 * elements(l, dl);
    if (!(sum <= kMostElements)) break;
    finest = dl;
  }
  return finest;
}

bool convergence(const Drawn& d, const double* exact,
                 const std::function<void(const ConvergenceRow&)>& row, unsigned threads,
                 const std::atomic<bool>* stop, const std::function<void(double)>& progress) {
  const float l = d.scan->l;
  std::size_t lengths = 0;
  if (!where_the_sum_stops(d.scan->x0, l))
    while (lengths < std::size(kLengths) && measured(l, kLengths[lengths])) ++lengths;
  double previous[2] = {NAN, NAN};  // each rule's mean error at the length before
  const auto measure = [&](double shift, double dl, const std::vector<double>& v) {
    const Rule rule = shift == shift_of(Rule::left) ? Rule::left : Rule::midpoint;
    const double sqrt_n = std::sqrt(elements(l, dl));
    ConvergenceRow r{rule, dl, 0, 0, NAN, 0, false};
    std::size_t n = 0;
    for (std::size_t i = 0; i < d.columns; ++i) {
      for (std::size_t j = 0; j < d.rows(); ++j) {
        const std::size_t p = i * d.rows() + j;
        if (!compared(d, i, j, exact[p])) continue;
        const double e = std::fabs(v[p] - exact[p]) / exact[p] * 100;
        r.mean += e;
        r.max = std::max(r.max, e);
        r.floor += sqrt_n * DBL_EPSILON * std::fabs(v[p]) / exact[p] * 100;
        ++n;
      }
    }
    if (n) {
      r.mean /= double(n);
      r.floor /= double(n);
    }
    r.at_floor = n && r.mean <= 10 * r.floor;
    double& before = previous[rule == Rule::left ? 0 : 1];
    r.order = std::log2(before / r.mean);
    before = r.mean;
    row(r);
  };
  return halving_rule_sums(*d.scan, d.columns, kLengths[0], lengths, measure, threads, stop,
                           best_kernel(), progress);
}

std::string convergence_header(float x0, float l, std::size_t compared) {
  // TRANSLATORS: the convergence table's head: the bar ("bar of 300 m"),
  // and how many pixels it is over.
  std::string t = "\n";
  t += cg::format(P_("Convergence against the exact potential, %s, over %zu "
                     "drawn pixel off the bar:\n",
                     "Convergence against the exact potential, %s, over %zu "
                     "drawn pixels off the bar:\n",
                     compared),
                  report::bar_of(l).c_str(), compared);
  if (const std::optional<float> x = where_the_sum_stops(x0, l))
    // TRANSLATORS: where the sum stopped, in metres.
    return t + cg::format(_("The program's sum stops short of the bar's end, at x = %s m: no rule "
                            "is measured.\n"),
                          report::metres(*x).c_str());
  if (compared == 0 || finest_length(l) == 0) return t;
  // TRANSLATORS: the columns of the convergence table, each one word: the
  // rule, the element's length, the mean and largest error in per cent, the
  // order of convergence.
  return t + _("RULE DL MEAN% MAX% ORDER\n");
}

std::string convergence_row_text(const ConvergenceRow& r) {
  // TRANSLATORS: the order column of the convergence table, one word, where
  // the error is down at the rounding floor (explained below the table).
  const std::string order = r.at_floor             ? _("floor")
                            : !std::isnan(r.order) ? cg::format("%.2f", r.order)
                                                   : "-";
  return cg::format("%s %g %.4g %.4g %s\n", rule_name(r.rule), r.dl, r.mean, r.max, order.c_str());
}

std::string convergence_footer(float x0, float l, bool any_at_floor) {
  std::string t;
  if (any_at_floor) {
    // TRANSLATORS: the note under the convergence table; its first word is
    // that of the table's order column.
    t +=
        _("floor: the error is within ten times the rounding of the sums in double (about "
          "sqrt(N) x 2.2e-16 x |V| for N elements), where the rule has converged and its order "
          "measures only that rounding.\n");
  }
  if (where_the_sum_stops(x0, l)) return t;
  const double least = finest_length(l);
  if (!(l > 0) || !std::isfinite(l) || least == kLengths[std::size(kLengths) - 1]) return t;
  if (least == 0)
    // TRANSLATORS: the most elements the table sums for each pixel.
    return t + cg::format(_("No row: the table would sum more than %.0f elements for each pixel, "
                            "which takes too long.\n"),
                          kMostElements);
  // TRANSLATORS: the finest element length measured, in metres, and the
  // most elements the table sums for each pixel.
  return t + cg::format(_("Rows finer than dl = %g m are left out: with them the table would sum "
                          "more than %.0f elements for each pixel, which takes too long.\n"),
                        least, kMostElements);
}

}  // namespace numerics
