// The kernels of the evaluator: the square roots of a chunk of elements,
// and the chunk's terms added to the sums of a block of lanes over
// neighbouring columns, rounded to float as the program rounds them (the
// column evaluator) and in double (the sums in double), one set for each
// vector width this processor runs, chosen when the program starts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// Lanes summed together (rows at distinct distances from the axis), a
// multiple of every vector width.
constexpr int kBlock = 8;

// Columns side by side in the sums in double over a table of reciprocals
// (Kernels::table_sums).
constexpr int kTableColumns = 8;

// The ways of summing the elements: a vector width, and whether each term is
// q / r, or q * (1 / r) with one reciprocal per distance and a fused
// multiply-add (in WebAssembly, which has none, a multiply and an add). The
// second needs the processor's fused multiply-add, or WebAssembly's SIMD; a
// sum that comes near a point halfway between two floats takes that step
// with the division (its pass summed again), so both give the same bits.
// The widths: x86-64's (sse2, avx2, avx512) and WebAssembly's 128-bit SIMD
// (simd128).
enum class Width { scalar, sse2, avx2, avx512, simd128 };
struct Kernel {
  Width width = Width::scalar;
  bool reciprocal = false;
};
// Every kernel this processor runs; the fastest of them.
std::vector<Kernel> kernels_here();
Kernel best_kernel();
std::string kernel_name(Kernel k);

// Passes of a chunk summed again, each step checked and the steps near a
// halfway point taken with the division, by every thread since the start.
std::uint64_t chunks_redone();
void count_redone(int chunks);

// One term q / r[i] added to sums v[i] as the kernel k adds it: v[i] =
// float(q / r[i] + v[i]), or Vmax where r[i] = 0. The m lanes are columns
// of kBlock lanes side by side (the last one short), summed together as the
// evaluator sums neighbouring columns. For testing the kernels on values
// chosen to sit near a rounding point.
void add_term(Kernel k, double q, const double* r, int m, double* v);

// Doubles aligned for the widest vector loads, kept from one call to the
// next and grown when a call needs more; not cleared.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { release(); }
  double* get(std::size_t n);

 private:
  void release();
  double* p_ = nullptr;
  std::size_t size_ = 0;
};

// The range of some roots: the largest, the smallest that is not 0, and
// whether any is 0 (an element on a field point).
struct Range {
  double largest = 0, smallest = std::numeric_limits<double>::infinity();
  bool on_point = false;
  void add(const Range& o) {
    largest = std::max(largest, o.largest);
    smallest = std::min(smallest, o.smallest);
    on_point = on_point || o.on_point;
  }
};

// A chunk of elements for one block of lanes over neighbouring columns: the
// rows it reads are count + 2 (columns - 1) rows of kBlock lanes, and column
// c meets element e at row e + 2 (columns - 1 - c) (the distance that
// column c + 1 meets at element e + 2).
struct Chunk {
  const double* q = nullptr;  // the elements' charge factors, `count` of them
  int count = 0;
  int columns = 0;
  // The rows' roots; for a kernel without the division, null when they are
  // computed where needed (a pass summed again, or a range that rules the
  // reciprocals out) from dx, each row's distance along the bar, and lanes,
  // the block's squared distances from the axis.
  const double* roots = nullptr;
  const double* recips = nullptr;  // their reciprocals, for a kernel without the division
  const double* dx = nullptr;
  const double* lanes = nullptr;
  Range range;             // of the roots (or a wider one)
  double* sums = nullptr;  // column c's lane i at sums[c * kBlock + i]
};

// A kernel's entries.
struct Kernels {
  // r[j * kBlock + i] = float(sqrt(dx[j]^2 + lanes[i])) for j < rows.
  void (*roots)(const double* dx, int rows, const double* lanes, double* r) = nullptr;
  // The range of rows of roots r; without the division, also their
  // reciprocals y (of no use when the range rules them out). With the
  // division, the range tells only whether a root is 0.
  Range (*range)(const double* r, double* y, int rows) = nullptr;
  // The chunk's elements added to its sums. Returns the passes summed again
  // (each step checked, the division where a sum came near).
  int (*sums)(const Chunk& chunk) = nullptr;

  // The sums in double (double_sums.cpp), unrounded, over kBlock lanes
  // whose squared distances from the axis are d2 (aligned, as t and acc):
  // t[m kBlock + k] = 1 / sqrt((D - h (m0 + m))^2 + d2[k]) for m < count;
  void (*reciprocal_roots)(double D, double h, long m0, long count, const double* d2,
                           double* t) = nullptr;
  // for kTableColumns columns c, from t on, each column's rows `back` rows before the
  // last's: acc[c kBlock + k] += (b + h (i0 + i)) t[(i - c back) kBlock + k]
  // for i < count, each term q * (1 / r) added as it comes;
  void (*table_sums)(const double* t, long back, long i0, long count, double b, double h,
                     double* acc) = nullptr;
  // for four columns at xp[c], each term q / r as it comes:
  // acc[c kBlock + k] += q[i] / sqrt((xp[c] - x[i])^2 + d2[k]) for i < count.
  void (*direct_sums)(const double* xp, const double* x, const double* q, long count,
                      const double* d2, double* acc) = nullptr;

  explicit operator bool() const { return sums != nullptr; }
};
// The kernels of k; empty when this processor lacks them.
Kernels kernels_of(Kernel k);
