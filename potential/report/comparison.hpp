// The report's texts on the picture's numerics: the comparison of the drawn
// potentials with the exact ones (with the split of its error), and the
// convergence table, written after the closing text.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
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

// How far the convergence table has come, told on a line of its own that
// each telling overwrites (a carriage return first, no other control), for
// a table that has taken more than a second so far; at most every quarter
// of a second. Told from any thread; clear() blanks the line, before the
// table writes a row or when it ends. The clock is the caller's, in
// seconds, so that a test sets it.
class Progress {
 public:
  Progress(std::function<void(const std::string&)> tell, std::string name,
           std::function<double()> clock);
  void at(double done);  // the share of the table done, 0 to 1
  void clear();

 private:
  std::mutex mutex_;
  const std::function<void(const std::string&)> tell_;
  const std::string name_;
  const std::function<double()> clock_;
  const double start_;
  double last_ = -1;
  std::size_t shown_ = 0;  // the length of the line on show
};

// The convergence table of the drawn pixels, its header first, handed to
// `write` a line at a time as each is known, and what follows the rows;
// with a `progress`, told how far it has come.
void convergence(const Picture& p, const std::function<void(const std::string&)>& write,
                 Progress* progress = nullptr);

}  // namespace report
