// The report's texts on the picture's numerics: the comparison of the drawn
// potentials with the exact ones (with the split of its error), and the
// convergence table, written after the closing text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "drawn_field.hpp"
#include "evaluator/thread_pool.hpp"
#include "numerics.hpp"
#include "picture.hpp"

namespace report {

// The comparison of the drawn potentials with the exact one, over the drawn
// pixels off the bar itself (where the exact potential is infinite, or the
// program's sum meets an element on the field point).
struct Comparison {
  std::size_t pixels = 0;       // drawn pixels off the bar
  std::size_t compared = 0;     // of those, with an exact potential above 0
  double mean = 0, max = 0;     // of |V - exact| / exact, in %
  int max_x = -1, max_y = -1;   // the screen pixel of the largest
  std::size_t other_index = 0;  // pixels whose palette index differs from the exact's
  // Whether the sums covered the whole bar; when they did, the error split
  // into its discretisation and float rounding parts.
  bool complete = true;
  numerics::Split split;
  // The field of the drawn potentials by central differences against the
  // exact field.
  DrawnField field;
};

// Begins what the comparison needs beyond the drawn potentials, as a task
// on the pool, on a few of its threads while the scan draws: the picture's
// exact potentials, and for a short bar the program's sums in double of
// every column (a long bar's would take the cores from the drawing: they
// are left for the end). Its result is for compare(), which computes it
// itself where no thread has begun it (the page has none). The picture
// must outlive the task.
Task<std::vector<double>> begin_comparison(const Picture& p);

// The comparison of what is drawn; `ahead` is what begin_comparison began
// (or nothing: then it is all computed here).
Comparison compare(const Picture& p, Task<std::vector<double>> ahead = {});

// The comparison as lines of text, each with its own line break.
std::string comparison_text(const Comparison& c);

// The convergence table of the drawn pixels, its header first, handed to
// `write` a line at a time as each is known.
void convergence(const Picture& p, const std::function<void(const std::string&)>& write);

}  // namespace report
