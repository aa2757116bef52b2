// Each lane is a field point of a column with its own squared distance from
// the axis, dy2[i]. Every point of a column meets the same element positions
// in the same order, so a lane does the scalar operations of potencial:
//   roots:  r = float(sqrt(dx2 + dy2[i]))             (kept as double)
//   sums:   v = r != 0 ? float(q / r + v) : Vmax
// where dx2 is the element's squared distance along the bar and q its charge
// factor x - x0.
//
// Without the division: with y = 1 / r, once per distance and lane, the sum
// s = fma(q, y, v) differs from the double q / r + v that the division forms
// by less than 4 units in its last place: the division's term is within half
// a unit of q / r, and q * y within one unit of it (y is within half a unit
// of 1 / r); no term is negative, so q / r's unit is at most the sum's; and
// each sum is rounded once. Without a fused multiply-add (WebAssembly) the
// product is rounded before it is added, half a unit more: 3 units in all,
// still less than 4. So float(s) is the float of the division's sum
// unless s lies within 4 units of a point halfway between two floats: the
// low 29 bits of its significand near 2^28. A pass where any sum comes
// that near is summed again, each step's sums checked, and a step that
// comes that near is taken with the division. Away from that point, adding
// 2^28 + kMargin to the bits of s and clearing the low 29 rounds s to the
// nearest float, and the low 29 bits of the same addition tell how near s
// came. This needs every sum to be a normal float, and the processor's
// default rounding (to nearest, no flush to zero): each nonzero charge
// factor is at least dl, so the smallest term is dl over the largest root,
// and the largest term, and so every sum, is bounded by the reciprocal of
// the smallest root; both are checked chunk by chunk.
#include "kernels.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <type_traits>

#include "field.hpp"
#include "vector_ops.hpp"

#if defined(__x86_64__)
// The processor's features as the C library found them when the program
// started: asking the processor again (what __builtin_cpu_supports does,
// once, at the program's start) takes some microseconds a question in a
// virtual machine.
#include <sys/platform/x86.h>
#endif

// The kernels are templates over the vector operations, flattened into a
// function of each width: their vector values never cross a call.
#pragma GCC diagnostic ignored "-Wpsabi"

using vector_ops::Scalar;
#if defined(__x86_64__)
using vector_ops::Avx2;
using vector_ops::Avx512;
using vector_ops::Sse2;
#endif
#if defined(__wasm_simd128__)
using vector_ops::Simd128;
#endif

double* Scratch::get(std::size_t n) {
  if (n > size_) {
    release();
    p_ = static_cast<double*>(::operator new[](n * sizeof(double), std::align_val_t(64)));
    size_ = n;
  }
  return p_;
}

void Scratch::release() {
  if (p_) ::operator delete[](p_, std::align_val_t(64));
  p_ = nullptr;
  size_ = 0;
}

namespace {

// How near to the halfway point, in units of the last place, a sum is
// summed again. With w = the bits of s + kRound, and x = (the low 32 bits of
// w) << 3 as unsigned, s is that near exactly when x < kNearLimit; w with
// its low 29 bits cleared is then float(s).
constexpr std::uint32_t kMargin = 16;
constexpr std::int64_t kRound = (std::int64_t(1) << 28) + kMargin;
constexpr std::int64_t kFloatBits = ~((std::int64_t(1) << 29) - 1);
constexpr std::uint32_t kNearLimit = 8 * (2 * kMargin + 1);
// The range of roots for which every sum stays a normal float, far from the
// largest: terms from 2^-101 up, less than 2^65 each, less than 2^27 of them.
constexpr double kLargestRoot = 0x1p100, kSmallestRoot = 0x1p-40;

std::atomic<std::uint64_t> g_redone{0};

// The roots of a chunk whose range rules the reciprocals out, when only the
// reciprocals are kept.
thread_local Scratch t_redo;

// The roots of a chunk: r[j * kBlock + i] for the distances dx[j] along the
// bar, j < span, and the block's lanes dy2.
template <class T>
void roots_chunk(const double* dx, int span, const double* dy2, double* r) {
  constexpr int W = T::width;
  typename T::V lanes[kBlock / W];
  for (int i = 0; i < kBlock / W; ++i) lanes[i] = T::load(dy2 + i * W);
  for (int j = 0; j < span; ++j) {
    const typename T::V d = T::set1(dx[j] * dx[j]);
    for (int i = 0; i < kBlock / W; ++i)
      T::store(r + j * kBlock + i * W, T::as_float(T::sqrt(T::add(d, lanes[i]))));
  }
}

// The rows of a chunk often come from a table far larger than the caches,
// and column 0 (the first column of a pass) is the first to meet each: the
// rows this many elements ahead of it are asked for early.
constexpr int kAhead = 256;

// The sums of G columns, each kBlock doubles, in vectors and back.
template <class T, int G>
void load_sums(double* const* sums, typename T::V (&acc)[G][kBlock / T::width]) {
  for (int g = 0; g < G; ++g)
    for (int i = 0; i < kBlock / T::width; ++i) acc[g][i] = T::load(sums[g] + i * T::width);
}
template <class T, int G>
void store_sums(const typename T::V (&acc)[G][kBlock / T::width], double* const* sums) {
  for (int g = 0; g < G; ++g)
    for (int i = 0; i < kBlock / T::width; ++i) T::store(sums[g] + i * T::width, acc[g][i]);
}

// The elements of a chunk added to the sums of G columns. Column g meets
// element e at rows[g] + e * kBlock: roots, or with kReciprocal their
// reciprocals. kOnPoint: whether an element may sit on a field point (a root
// of 0). With kReciprocal, returns false, leaving the sums as they were,
// when a sum came near a halfway point.
template <class T, int G, bool kReciprocal, bool kOnPoint>
bool pass(const double* const* rows, const double* q, int count, double* const* sums) {
  constexpr int W = T::width, NV = kBlock / W;
  using V = typename T::V;
  V acc[G][NV];
  load_sums<T, G>(sums, acc);
  const V vmax = T::set1(double(model::Vmax));
  // Where the element sits on the field point: r = 0, 1 / r = infinity.
  const V on_point = T::set1(kReciprocal ? std::numeric_limits<double>::infinity() : 0.0);
  [[maybe_unused]] typename std::conditional_t<kReciprocal, T, Scalar>::N near = {};
  if constexpr (kReciprocal) near = T::near_none();
    // One element at a time, and each sum's nearness gathered as soon as it
    // has a partner: the sums stay in registers.
#pragma GCC unroll 1
  for (int e = 0; e < count; ++e) {
    __builtin_prefetch(rows[0] + (e + kAhead) * kBlock);
    const V qe = T::set1(q[e]);
    [[maybe_unused]] V previous{};
    for (int g = 0; g < G; ++g) {
      const double* row = rows[g] + e * kBlock;
      for (int i = 0; i < NV; ++i) {
        const V d = T::load(row + i * W);
        V sum;
        if constexpr (kReciprocal) {
          const V w = T::add_bits(T::mul_add(qe, d, acc[g][i]), kRound);
          sum = T::and_bits(w, kFloatBits);
          const int k = g * NV + i;
          if (k % 2 == 1)
            near = T::near2(near, previous, w);
          else if (k == G * NV - 1)
            near = T::near2(near, w, w);
          previous = w;
        } else {
          sum = T::as_float(T::add(T::div(qe, d), acc[g][i]));
        }
        acc[g][i] = kOnPoint ? T::where_equal(d, on_point, vmax, sum) : sum;
      }
    }
  }
  if constexpr (kReciprocal)
    if (T::any_below(near, kNearLimit)) return false;
  store_sums<T, G>(acc, sums);
  return true;
}

// Column g's root at row `row` of the chunk, lanes i W on, for the few steps
// summed with the division in a pass that keeps only reciprocals: from the
// chunk's roots (kKept), or computed as roots_chunk computes them.
template <class T, bool kKept>
typename T::V root_at(const Chunk& k, int row, int i) {
  constexpr int W = T::width;
  if constexpr (kKept)
    return T::load(k.roots + row * kBlock + i * W);
  else
    return T::as_float(T::sqrt(T::add(T::set1(k.dx[row] * k.dx[row]), T::load(k.lanes + i * W))));
}

// A pass without the division summed again, each vector of sums checked at
// every step: one that comes near a halfway point takes that step with the
// division instead, which is the step's sum whatever the vector's other
// lanes hold. Column g meets element e at row rows[g] + e of the chunk.
template <class T, int G, bool kOnPoint, bool kKept>
void careful_pass(const Chunk& k, const int* rows, double* const* sums) {
  constexpr int W = T::width, NV = kBlock / W;
  using V = typename T::V;
  V acc[G][NV];
  load_sums<T, G>(sums, acc);
  const V vmax = T::set1(double(model::Vmax));
  const V on_point = T::set1(std::numeric_limits<double>::infinity());
  for (int e = 0; e < k.count; ++e) {
    const V qe = T::set1(k.q[e]);
    for (int g = 0; g < G; ++g) {
      const int row = rows[g] + e;
      for (int i = 0; i < NV; ++i) {
        const V y = T::load(k.recips + row * kBlock + i * W);
        const V w = T::add_bits(T::mul_add(qe, y, acc[g][i]), kRound);
        V sum = T::and_bits(w, kFloatBits);
        if (T::any_below(T::near2(T::near_none(), w, w), kNearLimit)) [[unlikely]]
          sum = T::as_float(T::add(T::div(qe, root_at<T, kKept>(k, row, i)), acc[g][i]));
        acc[g][i] = kOnPoint ? T::where_equal(y, on_point, vmax, sum) : sum;
      }
    }
  }
  store_sums<T, G>(acc, sums);
}

#if defined(__x86_64__)
// The widest passes: sixteen (or eight) columns of AVX-512 sums, none on a
// field point. A sum waits some eight cycles for its own last step (the
// multiply-add, then the two integer operations that round it); sixteen
// independent sums in flight leave that wait no longer the limit, and with
// the rows asked for well ahead the pass is bound by its operations: for
// each vector of sums the multiply-add (its row read with it), the two
// that round it, and half of the two that gather a pair's nearness (the
// low halves of both vectors side by side, tested against kFarBits into
// one of four masks, each on its own chain): four operations, against the
// four vector operations a cycle that the processor starts, while the
// multiply-adds alone could start two a cycle. Each sum is a named
// variable, not an element of an array, so that all of them stay in
// registers across the element loop, with the masks and the constants (an
// array of them, as in pass, is copied from register to register at every
// step). Column g meets element e at row row0 + e - 2 g of the chunk, and
// its sums follow column g - 1's. kCareful: the pass summed again, each
// pair of sums checked at every step, as careful_pass checks them;
// otherwise returns false, leaving the sums as they were, when a sum came
// near a halfway point.
#define WIDE_COLUMNS(X) \
  X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15)
// clang-format off
#define WIDE_PAIRS(X) \
  X(0, 1, n0) X(2, 3, n1) X(4, 5, n2) X(6, 7, n3) X(8, 9, n0) X(10, 11, n1) X(12, 13, n2) X(14, 15, n3)
// clang-format on
constexpr int kWideColumns = 16;
// Nearly the same nearness as kNearLimit's on fewer operations: s lies at
// most kMargin units below a halfway point, or less than kMargin above it,
// exactly when none of the bits of kFarBits is set in the low 32 bits of w.
constexpr std::uint32_t kFarBits = ((std::uint32_t(1) << 29) - 1) & ~(2 * kMargin - 1);

template <int N, bool kCareful, bool kKept>
__attribute__((target("avx512f"))) inline bool wide_pass(const Chunk& k, int row0, double* sums) {
  static_assert(N == 8 || N == kWideColumns);
  using T = Avx512;
  using V = T::V;
#define WIDE_LOAD(g) V a##g = (g) < N ? T::load(sums + (g)*kBlock) : V{};
  WIDE_COLUMNS(WIDE_LOAD)
#undef WIDE_LOAD
  T::M n0 = T::far_all(), n1 = n0, n2 = n0, n3 = n0;
  const double* row = k.recips + row0 * kBlock;
#pragma GCC unroll 1
  for (int e = 0; e < k.count; ++e, row += kBlock) {
    // Column g + 1 reads two elements later the row that column g reads
    // now; kept in registers for that, the rows would push the sums out of
    // them. The empty statement hides the row's origin from the compiler.
    asm("" : "+r"(row));
    __builtin_prefetch(row + kAhead * kBlock);
    const V qe = T::set1(k.q[e]);
    // Each pair's nearness gathered as soon as both are summed: few sums
    // beyond their own registers are alive at once.
#define WIDE_SUM(g) \
  const V w##g = T::add_bits(T::mul_add(qe, T::load(row - 2 * (g)*kBlock), a##g), kRound);
#define WIDE_DIVIDED(g) \
  a##g = T::as_float(T::add(T::div(qe, root_at<T, kKept>(k, row0 + e - 2 * (g), 0)), a##g));
#define WIDE_STEP(g, h, n)                                                                         \
  if constexpr ((h) < N) {                                                                         \
    WIDE_SUM(g)                                                                                    \
    WIDE_SUM(h)                                                                                    \
    if (kCareful && T::any_below(T::near2(T::near_none(), w##g, w##h), kNearLimit)) [[unlikely]] { \
      WIDE_DIVIDED(g)                                                                              \
      WIDE_DIVIDED(h)                                                                              \
    } else {                                                                                       \
      a##g = T::and_bits(w##g, kFloatBits);                                                        \
      a##h = T::and_bits(w##h, kFloatBits);                                                        \
      if constexpr (!kCareful) n = T::far2(n, w##g, w##h, kFarBits);                               \
    }                                                                                              \
  }
    WIDE_PAIRS(WIDE_STEP)
#undef WIDE_STEP
#undef WIDE_DIVIDED
#undef WIDE_SUM
  }
  if (!kCareful && (n0 & n1 & n2 & n3) != T::far_all()) return false;
#define WIDE_STORE(g) \
  if constexpr ((g) < N) T::store(sums + (g)*kBlock, a##g);
  WIDE_COLUMNS(WIDE_STORE)
#undef WIDE_STORE
  return true;
}
#undef WIDE_COLUMNS
#undef WIDE_PAIRS
#endif

// G columns from column c on: column c meets element e at row
// e + 2 (columns - 1 - c) of the chunk's roots (and of its reciprocals).
// Returns 1 when the pass was summed again, checked step by step.
template <class T, int G, bool kReciprocal, bool kOnPoint, bool kKept>
int columns_pass(const Chunk& k, int c) {
  const double* roots[G];
  const double* recips[G];
  double* out[G];
  int rows[G];
  for (int g = 0; g < G; ++g) {
    rows[g] = 2 * (k.columns - 1 - (c + g));
    roots[g] = kKept ? k.roots + rows[g] * kBlock : nullptr;
    recips[g] = k.recips + rows[g] * kBlock;
    out[g] = k.sums + (c + g) * kBlock;
  }
  if constexpr (kReciprocal) {
#if defined(__x86_64__)
    constexpr bool kWide = std::is_same_v<T, Avx512> && (G == kWideColumns || G == 8) && !kOnPoint;
    if constexpr (kWide) {
      if (wide_pass<G, false, kKept>(k, rows[0], out[0])) return 0;
      wide_pass<G, true, kKept>(k, rows[0], out[0]);
      return 1;
    }
#endif
    if (pass<T, G, true, kOnPoint>(recips, k.q, k.count, out)) return 0;
    careful_pass<T, G, kOnPoint, kKept>(k, rows, out);
    return 1;
  }
  pass<T, G, false, kOnPoint>(roots, k.q, k.count, out);
  return 0;
}

template <class T, bool kReciprocal, bool kOnPoint, bool kKept>
int all_columns(const Chunk& k) {
  // Columns summed together: 8 vectors of sums in flight, enough to keep
  // the vector units busy; the widest kernel without the division takes 16
  // at a time first. The columns left over go in halves as wide as they
  // allow (the widest kernel sums 8 columns: then 4, 2 and 1).
  constexpr int G = T::width;
  int redone = 0, c = 0;
#if defined(__x86_64__)
  if constexpr (std::is_same_v<T, Avx512> && kReciprocal && !kOnPoint)
    for (; c + kWideColumns <= k.columns; c += kWideColumns)
      redone += columns_pass<T, kWideColumns, kReciprocal, kOnPoint, kKept>(k, c);
#endif
  for (; c + G <= k.columns; c += G)
    redone += columns_pass<T, G, kReciprocal, kOnPoint, kKept>(k, c);
  if constexpr (G >= 8) {
    if (c + 4 <= k.columns) {
      redone += columns_pass<T, 4, kReciprocal, kOnPoint, kKept>(k, c);
      c += 4;
    }
  }
  if constexpr (G >= 4) {
    if (c + 2 <= k.columns) {
      redone += columns_pass<T, 2, kReciprocal, kOnPoint, kKept>(k, c);
      c += 2;
    }
  }
  for (; c < k.columns; ++c) redone += columns_pass<T, 1, kReciprocal, kOnPoint, kKept>(k, c);
  return redone;
}

// The range of the roots, and with kReciprocal their reciprocals y. The
// kernels with the division need only know whether any root is 0: their
// range says nothing more (the largest 0, the smallest infinity).
template <class T, bool kReciprocal>
Range range_chunk(const double* r, double* y, int span) {
  using V = typename T::V;
  constexpr int W = T::width;
  const V zero = T::set1(0.0), one = T::set1(1.0),
          infinity = T::set1(std::numeric_limits<double>::infinity());
  V most = zero, least = infinity, least_nonzero = infinity;
  for (int i = 0; i < span * kBlock; i += W) {
    const V ri = T::load(r + i);
    least = T::min(least, ri);
    if constexpr (kReciprocal) {
      most = T::max(most, ri);
      least_nonzero = T::min(least_nonzero, T::where_equal(ri, zero, infinity, ri));
      T::store(y + i, T::div(one, ri));
    }
  }
  alignas(64) double m[W], l[W], n[W];
  T::store(m, most);
  T::store(l, least);
  T::store(n, least_nonzero);
  Range range;
  for (int i = 0; i < W; ++i) {
    range.largest = std::max(range.largest, m[i]);
    range.smallest = std::min(range.smallest, n[i]);
    range.on_point = range.on_point || l[i] == 0;
  }
  return range;
}

// The chunk's elements added to the sums of every column. With kKept, the
// chunk holds the roots; otherwise (only without the division, whose roots
// a table may not keep) they are computed where needed.
template <class T, bool kReciprocal, bool kKept>
int sums_ranged(Chunk k) {
  if constexpr (kReciprocal) {
    if (k.range.largest <= kLargestRoot && k.range.smallest >= kSmallestRoot)
      return k.range.on_point ? all_columns<T, true, true, kKept>(k)
                              : all_columns<T, true, false, kKept>(k);
  }
  if constexpr (!kKept) {
    const int span = k.count + 2 * (k.columns - 1);
    double* const own = t_redo.get(std::size_t(span) * kBlock);
    roots_chunk<T>(k.dx, span, k.lanes, own);
    k.roots = own;
  }
  return k.range.on_point ? all_columns<T, false, true, true>(k)
                          : all_columns<T, false, false, true>(k);
}

// ---- The sums in double ------------------------------------------------------
//
// The same elements and distances as above, each lane's sum in the order of
// its elements, but nothing rounded to float: every lane does the same
// operations whatever the width, so every width gives the same bits.

template <class T>
void reciprocal_roots_of(double D, double h, long m0, long count, const double* d2, double* t) {
  constexpr int W = T::width, NV = kBlock / W;
  using V = typename T::V;
  V lanes[NV];
  for (int i = 0; i < NV; ++i) lanes[i] = T::load(d2 + i * W);
  const V one = T::set1(1.0);
  for (long m = 0; m < count; ++m) {
    const double dx = D - h * double(m0 + m);
    const V d = T::set1(dx * dx);
    for (int i = 0; i < NV; ++i)
      T::store(t + m * kBlock + i * W, T::div(one, T::sqrt(T::add(d, lanes[i]))));
  }
}

// The direct sums take four columns side by side: four sums in flight for
// each lane, each term's division the longer wait.
constexpr int kDoubleColumns = 4;

// The table's sums take eight columns, in passes of as many side by side as
// make eight vectors of sums in flight (a multiply and an add for each term,
// waiting on nothing but the last add of its own sum): every lane still adds
// its terms in the order of its elements.
template <class T, int C>
void table_pass(const double* t, long s, long i0, long count, double b, double h, double* acc) {
  constexpr int W = T::width, NV = kBlock / W;
  using V = typename T::V;
  V a[C][NV];
  for (int c = 0; c < C; ++c)
    for (int i = 0; i < NV; ++i) a[c][i] = T::load(acc + c * kBlock + i * W);
  for (long e = 0; e < count; ++e) {
    const V q = T::set1(b + h * double(i0 + e));
    const double* r = t + e * kBlock;
    for (int c = 0; c < C; ++c)
      for (int i = 0; i < NV; ++i) a[c][i] = T::add(a[c][i], T::mul(q, T::load(r - c * s + i * W)));
  }
  for (int c = 0; c < C; ++c)
    for (int i = 0; i < NV; ++i) T::store(acc + c * kBlock + i * W, a[c][i]);
}

template <class T>
void table_sums_of(const double* t, long back, long i0, long count, double b, double h,
                   double* acc) {
  constexpr int NV = kBlock / T::width, C = NV >= kTableColumns ? 1 : kTableColumns / NV;
  const long s = back * kBlock;
  for (int c = 0; c < kTableColumns; c += C)
    table_pass<T, C>(t - c * s, s, i0, count, b, h, acc + c * kBlock);
}

template <class T>
void direct_sums_of(const double* xp, const double* x, const double* q, long count,
                    const double* d2, double* acc) {
  constexpr int W = T::width, NV = kBlock / W;
  using V = typename T::V;
  V lanes[NV];
  for (int i = 0; i < NV; ++i) lanes[i] = T::load(d2 + i * W);
  for (int c = 0; c < kDoubleColumns; ++c) {
    V a[NV];
    for (int i = 0; i < NV; ++i) a[i] = T::load(acc + c * kBlock + i * W);
    for (long e = 0; e < count; ++e) {
      const double dx = xp[c] - x[e];
      const V d = T::set1(dx * dx), qe = T::set1(q[e]);
      for (int i = 0; i < NV; ++i) a[i] = T::add(a[i], T::div(qe, T::sqrt(T::add(d, lanes[i]))));
    }
    for (int i = 0; i < NV; ++i) T::store(acc + c * kBlock + i * W, a[i]);
  }
}

// Each width's kernels, compiled for its instructions.
#define FLAT __attribute__((flatten))
#define ROOTS(name, T, target)                                                        \
  target FLAT void name(const double* dx, int rows, const double* lanes, double* r) { \
    roots_chunk<T>(dx, rows, lanes, r);                                               \
  }
#define SUMS(name, T, kReciprocal, target)                               \
  target FLAT Range range_##name(const double* r, double* y, int rows) { \
    return range_chunk<T, kReciprocal>(r, y, rows);                      \
  }                                                                      \
  target FLAT int sums_##name(const Chunk& chunk) {                      \
    if constexpr (kReciprocal)                                           \
      if (!chunk.roots) return sums_ranged<T, true, false>(chunk);       \
    return sums_ranged<T, kReciprocal, true>(chunk);                     \
  }
#define DOUBLES(name, T, target)                                                                \
  target FLAT void reciprocal_roots_##name(double D, double h, long m0, long count,             \
                                           const double* d2, double* t) {                       \
    reciprocal_roots_of<T>(D, h, m0, count, d2, t);                                             \
  }                                                                                             \
  target FLAT void table_sums_##name(const double* t, long back, long i0, long count, double b, \
                                     double h, double* acc) {                                   \
    table_sums_of<T>(t, back, i0, count, b, h, acc);                                            \
  }                                                                                             \
  target FLAT void direct_sums_##name(const double* xp, const double* x, const double* q,       \
                                      long count, const double* d2, double* acc) {              \
    direct_sums_of<T>(xp, x, q, count, d2, acc);                                                \
  }
#define KERNELS(roots, name, doubles)                                                   \
  {                                                                                     \
    roots, range_##name, sums_##name, reciprocal_roots_##doubles, table_sums_##doubles, \
        direct_sums_##doubles                                                           \
  }

ROOTS(roots_scalar, Scalar, )
SUMS(scalar, Scalar, false, )
DOUBLES(scalar, Scalar, )

#if defined(__x86_64__)
SUMS(scalar_fma, Scalar, true, __attribute__((target("fma"))))
ROOTS(roots_sse2, Sse2, )
SUMS(sse2, Sse2, false, )
DOUBLES(sse2, Sse2, )
ROOTS(roots_avx2, Avx2, __attribute__((target("avx2"))))
SUMS(avx2, Avx2, false, __attribute__((target("avx2"))))
SUMS(avx2_fma, Avx2, true, __attribute__((target("avx2,fma"))))
DOUBLES(avx2, Avx2, __attribute__((target("avx2"))))
ROOTS(roots_avx512, Avx512, __attribute__((target("avx512f"))))
SUMS(avx512, Avx512, false, __attribute__((target("avx512f"))))
SUMS(avx512_fma, Avx512, true, __attribute__((target("avx512f"))))
DOUBLES(avx512, Avx512, __attribute__((target("avx512f"))))

bool has(Width w) {
  switch (w) {
    case Width::scalar:
    case Width::sse2:
      return true;
    case Width::avx2:
      return CPU_FEATURE_ACTIVE(AVX2);
    case Width::avx512:
      return CPU_FEATURE_ACTIVE(AVX512F);
    case Width::simd128:
      return false;
  }
  return false;
}
// Whether w has a kernel without the division here (SSE2 has none).
bool has_reciprocal(Width w) {
  if (w == Width::sse2) return false;
  return w == Width::avx512 ? has(w) : has(w) && CPU_FEATURE_ACTIVE(FMA);
}
#elif defined(__wasm_simd128__)
ROOTS(roots_simd128, Simd128, )
SUMS(simd128, Simd128, false, )
SUMS(simd128_reciprocal, Simd128, true, )
DOUBLES(simd128, Simd128, )

bool has(Width w) { return w == Width::scalar || w == Width::simd128; }
bool has_reciprocal(Width w) { return w == Width::simd128; }
#else
bool has(Width w) { return w == Width::scalar; }
bool has_reciprocal(Width) { return false; }
#endif

// Narrowest first.
constexpr Width kWidths[] = {Width::scalar, Width::sse2, Width::avx2, Width::avx512,
                             Width::simd128};

}  // namespace

Kernels kernels_of(Kernel k) {
  if (!has(k.width) || (k.reciprocal && !has_reciprocal(k.width))) return {};
#if defined(__x86_64__)
  switch (k.width) {
    case Width::scalar:
      return k.reciprocal ? Kernels KERNELS(roots_scalar, scalar_fma, scalar)
                          : Kernels KERNELS(roots_scalar, scalar, scalar);
    case Width::sse2:
      return KERNELS(roots_sse2, sse2, sse2);
    case Width::avx2:
      return k.reciprocal ? Kernels KERNELS(roots_avx2, avx2_fma, avx2)
                          : Kernels KERNELS(roots_avx2, avx2, avx2);
    case Width::avx512:
      return k.reciprocal ? Kernels KERNELS(roots_avx512, avx512_fma, avx512)
                          : Kernels KERNELS(roots_avx512, avx512, avx512);
    case Width::simd128:
      break;
  }
#elif defined(__wasm_simd128__)
  if (k.width == Width::simd128)
    return k.reciprocal ? Kernels KERNELS(roots_simd128, simd128_reciprocal, simd128)
                        : Kernels KERNELS(roots_simd128, simd128, simd128);
#endif
  return KERNELS(roots_scalar, scalar, scalar);
}

std::vector<Kernel> kernels_here() {
  std::vector<Kernel> found;
  for (bool reciprocal : {false, true})
    for (Width w : kWidths)
      if (kernels_of({w, reciprocal})) found.push_back({w, reciprocal});
  return found;
}

Kernel best_kernel() {
  static const Kernel best = [] {
    Kernel b;
    for (Width w : kWidths)
      if (kernels_of({w, false})) b = {w, false};
    if (kernels_of({b.width, true})) b.reciprocal = true;
    return b;
  }();
  return best;
}

std::string kernel_name(Kernel k) {
  const char* names[] = {"scalar", "sse2", "avx2", "avx512", "simd128"};
  // WebAssembly's kernel without the division multiplies and adds unfused.
  const char* reciprocal = k.width == Width::simd128 ? "+reciprocal" : "+fma";
  return std::string(names[int(k.width)]) + (k.reciprocal ? reciprocal : "");
}

std::uint64_t chunks_redone() { return g_redone.load(std::memory_order_relaxed); }
void count_redone(int chunks) {
  if (chunks > 0) g_redone += unsigned(chunks);
}

void add_term(Kernel k, double q, const double* r, int m, double* v) {
  const Kernels ks = kernels_of(kernels_of(k) ? k : best_kernel());
  if (m <= 0) return;
  // One element, and the columns of kBlock lanes side by side: column c
  // meets it at row 2 (columns - 1 - c). The rows between (which no column
  // meets) repeat a neighbour's roots, so the range is the columns' own.
  const int columns = (m + kBlock - 1) / kBlock, rows = 1 + 2 * (columns - 1);
  thread_local Scratch roots, recips, sums;
  double* const rb = roots.get(std::size_t(rows) * kBlock);
  double* const yb = recips.get(std::size_t(rows) * kBlock);
  double* const vb = sums.get(std::size_t(columns) * kBlock);
  for (int row = 0; row < rows; ++row) {
    const int c = columns - 1 - row / 2;
    const int count = std::min(kBlock, m - c * kBlock);
    for (int i = 0; i < kBlock; ++i) {
      const int lane = c * kBlock + std::min(i, count - 1);
      rb[row * kBlock + i] = r[lane];
      if (row % 2 == 0) vb[c * kBlock + i] = v[lane];
    }
  }
  Chunk chunk;
  chunk.q = &q;
  chunk.count = 1;
  chunk.columns = columns;
  chunk.roots = rb;
  chunk.recips = yb;
  chunk.range = ks.range(rb, yb, rows);
  chunk.sums = vb;
  count_redone(ks.sums(chunk));
  std::copy(vb, vb + m, v);
}
