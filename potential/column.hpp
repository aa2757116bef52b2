// The field model over whole columns at once: the same IEEE operations as
// potencial, in the same order, done for many pixels in vector lanes, so
// every potential is the same to the bit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Asked between chunks of elements whether to go on. A caller with threads
// of its own answers from a flag; one without them (the web page) can let
// others run from here.
struct GoOn {
  bool (*ask)(void* context) = nullptr;
  void* context = nullptr;
  bool operator()() const { return !ask || ask(context); }
};

// v[i * n + j] = potencial(xp[i], yp[j], x0, y0, l) for i < columns, j < n,
// to the bit. Rows at equal distances from the axis are summed once, and
// columns one apart share their square roots (a column meets at element k
// the distance that its left neighbour met at element k - 2). Returns false,
// with v unfinished, when go_on answers false.
bool potenciais_das_colunas(const float* xp, int columns, const float* yp, int n, float x0,
                            float y0, float l, float* v, GoOn go_on = {});

// The ways of summing the elements: a vector width, and whether each term is
// q / r, or q * (1 / r) with one reciprocal per distance and a fused
// multiply-add. The second needs the processor's fused multiply-add; a sum
// that comes near a point halfway between two floats is summed again with
// the division, so both give the same bits.
enum class Width { scalar, sse2, avx2, avx512 };
struct Kernel {
  Width width = Width::scalar;
  bool reciprocal = false;
};
// Every kernel this processor runs; the fastest of them.
std::vector<Kernel> kernels_here();
Kernel best_kernel();
std::string kernel_name(Kernel k);

// The rows of a picture as lanes (one per distinct distance from the axis),
// in blocks of 8 lanes, and the columns summed over some blocks at a time:
// the pieces of work that threads can share. Columns and blocks split the
// work without changing a bit of it.
class ColumnEvaluator {
 public:
  ColumnEvaluator(const float* yp, int n, float y0, Kernel kernel = best_kernel());
  int blocks() const { return int(lanes_.size()) / 8; }
  // As potenciais_das_colunas, for the rows j whose lane lies in the blocks
  // first to first + count - 1; other rows of v are left as they are.
  bool run(const float* xp, int columns, float x0, float l, int first, int count, float* v,
           GoOn go_on = {}) const;

  // The columns xs of one picture, whose square roots (and reciprocals) are
  // then shared by every run_columns over them: each row's roots are
  // computed once per block, by the first run that needs them. When the
  // columns and elements do not lie on one grid of half pixels, or the
  // roots would take too much memory, each run computes its own.
  void share_roots(const float* xs, int columns, float x0, float l);
  // As run, for the columns first_column to first_column + columns - 1 of
  // that picture.
  bool run_columns(int first_column, int columns, int first, int count, float* v,
                   GoOn go_on = {}) const;

  // From here on, for a scan that shows colours alone: in run and
  // run_columns, a block's sums stop where they are once every one of them
  // has reached soma_do_topo(). Their colours stay exact (255, whatever the
  // elements left would add); their potentials are then partial, at the
  // top of the colour scale or above it.
  void colours_only() { colours_only_ = true; }

 private:
  struct Table;
  Kernel kernel_;
  int n_;
  std::vector<double> lanes_;  // squared distances from the axis, padded
  std::vector<int> lane_of_;   // each row's lane
  std::vector<float> xs_;      // the picture's columns
  float x0_ = 0, l_ = 0;
  std::shared_ptr<Table> table_;  // its roots, when shared
  bool colours_only_ = false;
};

// Chunks summed again with the division, by every thread since the start.
std::uint64_t chunks_redone();

// One term added to sums, as the evaluator adds it with the kernel k:
// v[i] = float(q / r[i] + v[i]), or Vmax where r[i] = 0. For testing the
// kernels on values chosen to sit near a rounding point.
void add_term(Kernel k, double q, const double* r, int m, double* v);
