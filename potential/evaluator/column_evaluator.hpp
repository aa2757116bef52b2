// The field model over whole columns at once: the same IEEE operations as
// potencial, in the same order, done for many pixels in vector lanes, so
// every potential is the same to the bit.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "kernels.hpp"
#include "lanes.hpp"
#include "scan.hpp"

class RootTable;

// Asked between chunks of elements whether to go on. A caller with threads
// of its own answers from a flag; one that computes on the thread that
// reads the keys answers whether a key is waiting (and the web page then
// gets its turn).
struct GoOn {
  bool (*ask)(void* context) = nullptr;
  void* context = nullptr;
  bool operator()() const { return !ask || ask(context); }
};

// A GoOn that asks another at most once every `every`, and answers yes in
// between: for a question that costs more than a chunk of elements.
class PacedGoOn {
 public:
  PacedGoOn(GoOn go_on, std::chrono::milliseconds every)
      : go_on_(go_on), every_(every), next_(std::chrono::steady_clock::now() + every) {}
  PacedGoOn(const PacedGoOn&) = delete;
  PacedGoOn& operator=(const PacedGoOn&) = delete;
  GoOn go_on() { return go_on_.ask ? GoOn{ask, this} : GoOn{}; }

 private:
  static bool ask(void* context) {
    PacedGoOn& p = *static_cast<PacedGoOn*>(context);
    const auto now = std::chrono::steady_clock::now();
    if (now < p.next_) return true;
    p.next_ = now + p.every_;
    return p.go_on_();
  }
  GoOn go_on_;
  std::chrono::steady_clock::duration every_;
  std::chrono::steady_clock::time_point next_;
};

// The rows of a scan as lanes (one per distinct distance from the axis),
// in blocks of kBlock lanes, and its columns summed over some blocks at a
// time: the pieces of work that threads can share. Columns and blocks split
// the work without changing a bit of it: every potential is
// potencial(xs[i], ys[j], x0, y0, l) of the scan's column i and row j.
// Rows at equal distances from the axis are summed once, and columns one
// apart share their square roots (a column meets at element k the distance
// that its left neighbour met at element k - 2).
class ColumnEvaluator {
 public:
  // Keeps a reference to the scan, which must outlive it.
  explicit ColumnEvaluator(const Scan& scan, Kernel kernel = best_kernel());
  int blocks() const { return lanes_.blocks(); }

  // The potentials of the scan's columns first_column to first_column +
  // columns - 1, v[i * rows + j] for column first_column + i and each row j
  // whose lane lies in the blocks first to first + count - 1; the other
  // rows of v are left as they are. Returns false, with v unfinished, when
  // go_on answers false.
  bool run(int first_column, int columns, int first, int count, float* v, GoOn go_on = {}) const;

  // From here on the scan's square roots (and reciprocals) are shared by
  // every run: each row's roots are computed once per block, by the first
  // run that needs them. When the columns and elements do not lie on one
  // grid of half pixels, or the roots would take too much memory, each run
  // computes its own.
  void share_roots();

  // From here on, for a scan that shows colours alone: a block's sums stop
  // where they are once every one of them has reached
  // smallest_sum_at_top(). Their colours stay exact (255, whatever the
  // elements left would add); their potentials are then partial, at the
  // top of the colour scale or above it.
  void colours_only() { colours_only_ = true; }

 private:
  const Scan& scan_;
  Kernel kernel_;
  Lanes lanes_;
  std::shared_ptr<RootTable> table_;  // the scan's roots, when shared
  bool colours_only_ = false;
};

// Every potential of the scan, v[i * rows + j], as ColumnEvaluator::run.
bool column_potentials(const Scan& scan, float* v, GoOn go_on = {});
