// The statistics behind the program's picture, measured: the exact potential
// of every drawn pixel, the program's own elements summed in double (which
// splits its error into the part of the discretisation and the part of float
// rounding), and the same bar summed with finer elements and another rule
// (how the error shrinks with the element length).
//
// Everything here is in double and reads the drawn potentials only; nothing
// changes a pixel. The sums over a whole picture are the evaluator's
// (evaluator/double_sums.hpp); the totals here run on the pool's threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "field.hpp"
#include "scan.hpp"

namespace numerics {

// The drawn part of a picture: the first `columns` columns of its scan (one
// pixel apart, as the scan walks them), and the drawn potentials
// v[i * rows + j] (null when they were not kept).
struct Drawn {
  const Scan* scan = nullptr;
  std::size_t columns = 0;
  const float* v = nullptr;
  std::size_t rows() const { return scan->rows(); }
};

// Whether the program's element positions cover the whole bar: false when
// they stop advancing before its end (a float too large for a step of dl).
bool sum_covers_bar(float x0, float l);

// The ways of cutting the bar into N = ceil(l / dl) elements: `left` takes
// element i's charge at its left edge, (i dl) / R at x0 + i dl, as the
// program does; `midpoint` at its middle, ((i + 1/2) dl) / R at
// x0 + (i + 1/2) dl. Their sums over a picture: rule_sums.
enum class Rule { left, midpoint };
const char* rule_name(Rule r);
// Where each rule takes an element's charge, as a fraction of its length.
inline double shift_of(Rule r) { return r == Rule::left ? 0.0 : 0.5; }

// Whether pixel (i, j) lies on the bar itself (on_the_bar), where the
// program's sum is not compared with the exact potential.
inline bool on_the_bar(const Drawn& d, std::size_t i, std::size_t j) {
  const Scan& s = *d.scan;
  return ::on_the_bar(s.xs[i], s.ys[j], s.x0, s.y0, s.l);
}

// Whether pixel (i, j) is compared with the exact potential: off the bar,
// with an exact potential above 0 (on the bar's line beyond its ends too).
inline bool compared(const Drawn& d, std::size_t i, std::size_t j, double exact) {
  return exact > 0 && !on_the_bar(d, i, j);
}

std::size_t compared_pixels(const Drawn& d, const double* exact);

// The drawn potentials against the exact ones, off the bar: how many
// pixels, how many compared, the mean and largest |V - exact| / exact in %
// and the pixel (i, j) of the largest (the first of equals), and how many
// pixels the exact potential would give another palette index.
struct Total {
  std::size_t pixels = 0, compared = 0, other_cor = 0;
  double mean = 0, max = 0;
  std::size_t max_i = 0, max_j = 0;
};
Total total(const Drawn& d, const double* exact, unsigned threads = 0);

// The error of the drawn potentials split in two, over the compared pixels,
// each part relative to the exact potential, in %: discretisation
// |Vd - exact| and float rounding |V - Vd|, Vd the sum in double. Per pixel
// the signed parts add up to V - exact.
struct Split {
  std::size_t compared = 0;
  double discretisation_mean = 0, discretisation_max = 0;
  double rounding_mean = 0, rounding_max = 0;
};
Split split(const Drawn& d, const double* exact, const double* in_double, unsigned threads = 0);
std::string split_text(const Split& s);

// ---- The convergence table ------------------------------------------------------

struct ConvergenceRow {
  Rule rule;
  double dl;
  double mean, max;  // of |V - exact| / exact over the compared pixels, in %
  double order;      // log2 of the mean at 2 dl over this one; NaN in a rule's first row
  // The mean of the rounding floor of the sums in double, in % of the exact
  // potential: about sqrt(N) eps |V| for N elements of eps = 2^-52 each;
  // and whether the row's error is within ten times of it, where its order
  // measures rounding, not the rule.
  double floor;
  bool at_floor;
};
// The element lengths of the table, the program's first, each half the one
// before (so that each left row is the one before and its midpoints).
inline constexpr double kLengths[] = {0.5, 0.25, 0.125, 0.0625, 0.03125};
static_assert([] {
  for (std::size_t k = 1; k < std::size(kLengths); ++k)
    if (kLengths[k] != kLengths[k - 1] / 2) return false;
  return true;
}());
// The most elements the rows of the whole table have together for each
// pixel (2^25, both rules at every length it measures; about half of them
// are summed, the left rows after the first coming from the rows before and
// their midpoints): a table of more would take minutes (its
// finer lengths for a bar of a million metres and more), and its finest
// lengths are left out until it fits. No bar whose sum stops short of its
// end (past about 16.8 million metres) has a row within it.
inline constexpr double kMostElements = 33554432;

// The elements of the bar of length l cut into lengths dl, as a double (a
// length beyond any count gives infinity, never a count out of range).
double elements(float l, double dl);
// The finest element length the table measures for a bar of length l, 0
// when it measures none: every length of kLengths from the program's own to
// it, both rules, within kMostElements.
double finest_length(float l);
inline bool measured(float l, double dl) { return finest_length(l) > 0 && dl >= finest_length(l); }

// Both rules at every length the table measures (measured()), the left rows
// first, each row handed to `row` as soon as it is known; `progress`, when
// given, the share of the whole table done (0 to 1), from any thread.
// Returns false when stop became true first.
bool convergence(const Drawn& d, const double* exact,
                 const std::function<void(const ConvergenceRow&)>& row, unsigned threads = 0,
                 const std::atomic<bool>* stop = nullptr,
                 const std::function<void(double)>& progress = {});

// The table's text: its header, which says when the program's own sum stops
// short of the bar's end and so no row is measured; a row; and what follows
// the rows (what "floor" means when a row says it, the rows left out).
std::string convergence_header(float x0, float l, std::size_t compared);
std::string convergence_row_text(const ConvergenceRow& r);
std::string convergence_footer(float x0, float l, bool any_at_floor);

}  // namespace numerics
