#include "column.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#endif

#include "field.hpp"

#if defined(__x86_64__)
// GCC 12 warns of its own AVX-512 intrinsics' unset pass-through operands,
// and of vector arguments of the inline helpers below, which never exist as
// calls: every kernel is flattened into a function of its own width.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wpsabi"
#include <immintrin.h>
#endif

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
// by less than 4 units in its last place: both terms are within half a unit
// of q / r, and each sum is rounded once; no term is negative. So float(s) is
// the float of the division's sum unless s lies within 4 units of a point
// halfway between two floats: the low 29 bits of its significand near 2^28.
// A chunk where any sum comes that near is summed again with the division.
// Away from that point, adding 2^28 + kMargin to the bits of s and clearing
// the low 29 rounds s to the nearest float, and the low 29 bits of the same
// addition tell how near s came. This needs every sum to be a normal float:
// each nonzero charge factor is at least dl, so the smallest term is dl over
// the largest root, and the largest term, and so every sum, is bounded by
// the reciprocal of the smallest root; both are checked chunk by chunk.
namespace {

constexpr int kBlock = 8;    // lanes summed together, a multiple of every width
constexpr int kChunk = 256;  // elements summed between two questions to go_on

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

inline double with_bits(std::int64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}
inline std::int64_t bits_of(double d) {
  std::int64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Doubles aligned for the widest vector loads, kept by a thread from one
// call to the next and grown when a call needs more; not cleared.
class Scratch {
 public:
  double* get(std::size_t n) {
    if (n > size_) {
      release();
      p_ = static_cast<double*>(::operator new[](n * sizeof(double), std::align_val_t(64)));
      size_ = n;
    }
    return p_;
  }
  ~Scratch() { release(); }

 private:
  void release() {
    if (p_) ::operator delete[](p_, std::align_val_t(64));
    p_ = nullptr;
    size_ = 0;
  }
  double* p_ = nullptr;
  std::size_t size_ = 0;
};

thread_local Scratch t_sums, t_roots, t_recips, t_lanes, t_redo;

// The operations of one vector width. V holds width doubles; N gathers the
// nearness of sums to a halfway point.
struct Scalar {
  using V = double;
  using N = std::uint32_t;
  static constexpr int width = 1;
  static V load(const double* p) { return *p; }
  static void store(double* p, V a) { *p = a; }
  static V set1(double a) { return a; }
  static V add(V a, V b) { return a + b; }
  static V div(V a, V b) { return a / b; }
  static V min(V a, V b) { return b < a ? b : a; }
  static V max(V a, V b) { return b > a ? b : a; }
  static V sqrt(V a) { return std::sqrt(a); }
  static V as_float(V a) { return double(float(a)); }
  static V fma(V a, V b, V c) { return std::fma(a, b, c); }
  // a == b ? then : otherwise
  static V where_equal(V a, V b, V then, V otherwise) { return a == b ? then : otherwise; }
  static V round_bits(V s) { return with_bits(bits_of(s) + kRound); }
  static V float_bits(V w) { return with_bits(bits_of(w) & kFloatBits); }
  static N near_none() { return ~std::uint32_t(0); }
  static N near2(N acc, V a, V b) {
    return std::min({acc, std::uint32_t(bits_of(a)) << 3, std::uint32_t(bits_of(b)) << 3});
  }
  static bool any_near(N acc) { return acc < kNearLimit; }
};

#if defined(__x86_64__)

// Plain inline functions, not forced: each is inlined into the flattened
// kernel of its own width below, whose instructions it may then use.
#define SSE2
#define AVX2 __attribute__((target("avx2")))
#define AVX2_FMA __attribute__((target("avx2,fma")))
#define AVX512 __attribute__((target("avx512f")))

struct Sse2 {
  using V = __m128d;
  static constexpr int width = 2;
  SSE2 static V load(const double* p) { return _mm_load_pd(p); }
  SSE2 static void store(double* p, V a) { _mm_store_pd(p, a); }
  SSE2 static V set1(double a) { return _mm_set1_pd(a); }
  SSE2 static V add(V a, V b) { return _mm_add_pd(a, b); }
  SSE2 static V div(V a, V b) { return _mm_div_pd(a, b); }
  SSE2 static V min(V a, V b) { return _mm_min_pd(a, b); }
  SSE2 static V max(V a, V b) { return _mm_max_pd(a, b); }
  SSE2 static V sqrt(V a) { return _mm_sqrt_pd(a); }
  SSE2 static V as_float(V a) { return _mm_cvtps_pd(_mm_cvtpd_ps(a)); }
  SSE2 static V where_equal(V a, V b, V then, V otherwise) {
    const V m = _mm_cmpeq_pd(a, b);
    return _mm_or_pd(_mm_and_pd(m, then), _mm_andnot_pd(m, otherwise));
  }
};

struct Avx2 {
  using V = __m256d;
  using N = __m256i;
  static constexpr int width = 4;
  AVX2 static V load(const double* p) { return _mm256_load_pd(p); }
  AVX2 static void store(double* p, V a) { _mm256_store_pd(p, a); }
  AVX2 static V set1(double a) { return _mm256_set1_pd(a); }
  AVX2 static V add(V a, V b) { return _mm256_add_pd(a, b); }
  AVX2 static V div(V a, V b) { return _mm256_div_pd(a, b); }
  AVX2 static V min(V a, V b) { return _mm256_min_pd(a, b); }
  AVX2 static V max(V a, V b) { return _mm256_max_pd(a, b); }
  AVX2 static V sqrt(V a) { return _mm256_sqrt_pd(a); }
  AVX2 static V as_float(V a) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(a)); }
  AVX2_FMA static V fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  AVX2 static V where_equal(V a, V b, V then, V otherwise) {
    return _mm256_blendv_pd(otherwise, then, _mm256_cmp_pd(a, b, _CMP_EQ_OQ));
  }
  AVX2 static V round_bits(V s) {
    return _mm256_castsi256_pd(
        _mm256_add_epi64(_mm256_castpd_si256(s), _mm256_set1_epi64x(kRound)));
  }
  AVX2 static V float_bits(V w) {
    return _mm256_and_pd(w, _mm256_castsi256_pd(_mm256_set1_epi64x(kFloatBits)));
  }
  AVX2 static N near_none() { return _mm256_set1_epi32(-1); }
  // The low halves of the 64-bit lanes of a and b, side by side.
  AVX2 static N near2(N acc, V a, V b) {
    const __m256 low = _mm256_shuffle_ps(_mm256_castpd_ps(a), _mm256_castpd_ps(b), 0x88);
    return _mm256_min_epu32(acc, _mm256_slli_epi32(_mm256_castps_si256(low), 3));
  }
  AVX2 static bool any_near(N acc) {
    const N at_most = _mm256_set1_epi32(int(kNearLimit - 1));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_min_epu32(acc, at_most), acc)) != 0;
  }
};

struct Avx512 {
  using V = __m512d;
  using N = __m512i;
  static constexpr int width = 8;
  AVX512 static V load(const double* p) { return _mm512_load_pd(p); }
  AVX512 static void store(double* p, V a) { _mm512_store_pd(p, a); }
  AVX512 static V set1(double a) { return _mm512_set1_pd(a); }
  AVX512 static V add(V a, V b) { return _mm512_add_pd(a, b); }
  AVX512 static V div(V a, V b) { return _mm512_div_pd(a, b); }
  AVX512 static V min(V a, V b) { return _mm512_min_pd(a, b); }
  AVX512 static V max(V a, V b) { return _mm512_max_pd(a, b); }
  AVX512 static V sqrt(V a) { return _mm512_sqrt_pd(a); }
  AVX512 static V as_float(V a) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(a)); }
  AVX512 static V fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
  AVX512 static V where_equal(V a, V b, V then, V otherwise) {
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ), otherwise, then);
  }
  AVX512 static V round_bits(V s) {
    return _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(s), _mm512_set1_epi64(kRound)));
  }
  AVX512 static V float_bits(V w) {
    return _mm512_castsi512_pd(
        _mm512_and_si512(_mm512_castpd_si512(w), _mm512_set1_epi64(kFloatBits)));
  }
  AVX512 static N near_none() { return _mm512_set1_epi32(-1); }
  AVX512 static N near2(N acc, V a, V b) {
    const __m512 low = _mm512_shuffle_ps(_mm512_castpd_ps(a), _mm512_castpd_ps(b), 0x88);
    return _mm512_min_epu32(acc, _mm512_slli_epi32(_mm512_castps_si512(low), 3));
  }
  AVX512 static bool any_near(N acc) {
    return _mm512_cmplt_epu32_mask(acc, _mm512_set1_epi32(int(kNearLimit))) != 0;
  }
};

#endif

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
  for (int g = 0; g < G; ++g)
    for (int i = 0; i < NV; ++i) acc[g][i] = T::load(sums[g] + i * W);
  const V vmax = T::set1(double(campo::Vmax));
  // Where the element sits on the field point: r = 0, 1 / r = infinity.
  const V on_point = T::set1(kReciprocal ? std::numeric_limits<double>::infinity() : 0.0);
  [[maybe_unused]] typename std::conditional_t<kReciprocal, T, Scalar>::N near = {};
  if constexpr (kReciprocal) near = T::near_none();
    // One element at a time, and each sum's nearness gathered as soon as it
    // has a partner: the sums stay in registers.
#pragma GCC unroll 1
  for (int e = 0; e < count; ++e) {
    const V qe = T::set1(q[e]);
    [[maybe_unused]] V previous{};
    for (int g = 0; g < G; ++g) {
      const double* row = rows[g] + e * kBlock;
      for (int i = 0; i < NV; ++i) {
        const V d = T::load(row + i * W);
        V sum;
        if constexpr (kReciprocal) {
          const V w = T::round_bits(T::fma(qe, d, acc[g][i]));
          sum = T::float_bits(w);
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
    if (T::any_near(near)) return false;
  for (int g = 0; g < G; ++g)
    for (int i = 0; i < NV; ++i) T::store(sums[g] + i * W, acc[g][i]);
  return true;
}

// G columns from column c on: column c meets element e at row
// e + 2 (columns - 1 - c) of r (and of y, the reciprocals). Returns 1 when
// the pass was summed again with the division.
template <class T, int G, bool kReciprocal, bool kOnPoint, bool kKept>
int columns_pass(const double* r, const double* y, const double* dx, const double* dy2,
                 const double* q, int count, int columns, int c, double* sums) {
  const double* roots[G];
  const double* recips[G];
  double* out[G];
  for (int g = 0; g < G; ++g) {
    const int offset = 2 * (columns - 1 - (c + g)) * kBlock;
    roots[g] = kKept ? r + offset : nullptr;
    recips[g] = y + offset;
    out[g] = sums + (c + g) * kBlock;
  }
  if constexpr (kReciprocal) {
    if (pass<T, G, true, kOnPoint>(recips, q, count, out)) return 0;
    if constexpr (!kKept) {
      // Only the reciprocals are kept: the roots of these rows, now.
      const int low = 2 * (columns - 1 - (c + G - 1)), high = 2 * (columns - 1 - c) + count;
      double* const own = t_redo.get(std::size_t(high - low) * kBlock);
      roots_chunk<T>(dx + low, high - low, dy2, own);
      for (int g = 0; g < G; ++g) roots[g] = own + (2 * (columns - 1 - (c + g)) - low) * kBlock;
    }
  }
  pass<T, G, false, kOnPoint>(roots, q, count, out);
  return kReciprocal ? 1 : 0;
}

template <class T, bool kReciprocal, bool kOnPoint, bool kKept>
int all_columns(const double* r, const double* y, const double* dx, const double* dy2,
                const double* q, int count, int columns, double* sums) {
  // Columns summed together: 8 vectors of sums in flight, enough to keep
  // the vector units busy.
  constexpr int G = T::width;
  int redone = 0, c = 0;
  for (; c + G <= columns; c += G)
    redone +=
        columns_pass<T, G, kReciprocal, kOnPoint, kKept>(r, y, dx, dy2, q, count, columns, c, sums);
  for (; c < columns; ++c)
    redone +=
        columns_pass<T, 1, kReciprocal, kOnPoint, kKept>(r, y, dx, dy2, q, count, columns, c, sums);
  return redone;
}

// The range of a chunk's roots r (span rows of kBlock lanes): the largest,
// the smallest that is not 0, and whether any is 0.
struct Range {
  double largest = 0, smallest = std::numeric_limits<double>::infinity();
  bool on_point = false;
  void add(const Range& o) {
    largest = std::max(largest, o.largest);
    smallest = std::min(smallest, o.smallest);
    on_point = on_point || o.on_point;
  }
};

// The range of the roots, and with kReciprocal their reciprocals y (of no
// use when the range rules them out).
template <class T, bool kReciprocal>
Range range_chunk(const double* r, double* y, int span) {
  using V = typename T::V;
  constexpr int W = T::width;
  const V zero = T::set1(0.0), one = T::set1(1.0),
          infinity = T::set1(std::numeric_limits<double>::infinity());
  V most = zero, least = infinity, least_nonzero = infinity;
  for (int i = 0; i < span * kBlock; i += W) {
    const V ri = T::load(r + i);
    most = T::max(most, ri);
    least = T::min(least, ri);
    least_nonzero = T::min(least_nonzero, T::where_equal(ri, zero, infinity, ri));
    if constexpr (kReciprocal) T::store(y + i, T::div(one, ri));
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

// The chunk's elements added to the sums of every column (sums[c * kBlock
// + i]), from the roots r of the rows as columns_pass reads them (and their
// reciprocals y), whose range (or a wider one) is given. Returns the passes
// summed again.
// With kKept, r holds the roots; otherwise they are computed from dx and
// dy2 where needed (when a pass is summed again, or the range rules the
// reciprocals out).
template <class T, bool kReciprocal, bool kKept>
int sums_ranged(const Range& range, const double* r, const double* y, const double* dx,
                const double* dy2, const double* q, int count, int columns, double* sums) {
  if constexpr (kReciprocal) {
    if (range.largest <= kLargestRoot && range.smallest >= kSmallestRoot)
      return range.on_point
                 ? all_columns<T, true, true, kKept>(r, y, dx, dy2, q, count, columns, sums)
                 : all_columns<T, true, false, kKept>(r, y, dx, dy2, q, count, columns, sums);
  }
  if constexpr (!kKept) {
    const int span = count + 2 * (columns - 1);
    double* const own = t_redo.get(std::size_t(span) * kBlock);
    roots_chunk<T>(dx, span, dy2, own);
    r = own;
  }
  return range.on_point
             ? all_columns<T, false, true, true>(r, y, dx, dy2, q, count, columns, sums)
             : all_columns<T, false, false, true>(r, y, dx, dy2, q, count, columns, sums);
}

template <class T, bool kReciprocal>
int sums_chunk(const double* r, double* y, int span, const double* q, int count, int columns,
               double* sums) {
  return sums_ranged<T, kReciprocal, true>(range_chunk<T, kReciprocal>(r, y, span), r, y, nullptr,
                                           nullptr, q, count, columns, sums);
}

using Roots = void (*)(const double* dx, int span, const double* dy2, double* r);
using Sums = int (*)(const double* r, double* y, int span, const double* q, int count, int columns,
                     double* sums);
using Ranges = Range (*)(const double* r, double* y, int span);
// r may be null, when the roots of dx and the lanes dy2 are computed where
// a pass needs them.
using RangedSums = int (*)(const Range& range, const double* r, const double* y, const double* dx,
                           const double* dy2, const double* q, int count, int columns,
                           double* sums);
struct Kernels {
  Roots roots;
  Sums sums;
  Ranges range;
  RangedSums ranged;
};

// Each width's kernels, compiled for its instructions.
#define FLAT __attribute__((flatten))
#define ROOTS(name, T, target)                                                      \
  target FLAT void name(const double* dx, int span, const double* dy2, double* r) { \
    roots_chunk<T>(dx, span, dy2, r);                                               \
  }
#define SUMS(name, T, kReciprocal, target)                                                        \
  target FLAT int sums_##name(const double* r, double* y, int span, const double* q, int count,   \
                              int columns, double* sums) {                                        \
    return sums_chunk<T, kReciprocal>(r, y, span, q, count, columns, sums);                       \
  }                                                                                               \
  target FLAT Range range_##name(const double* r, double* y, int span) {                          \
    return range_chunk<T, kReciprocal>(r, y, span);                                               \
  }                                                                                               \
  target FLAT int ranged_##name(const Range& range, const double* r, const double* y,             \
                                const double* dx, const double* dy2, const double* q, int count,  \
                                int columns, double* sums) {                                      \
    return r ? sums_ranged<T, kReciprocal, true>(range, r, y, dx, dy2, q, count, columns, sums)   \
             : sums_ranged<T, kReciprocal, false>(range, r, y, dx, dy2, q, count, columns, sums); \
  }
#define KERNELS(roots, name) \
  { roots, sums_##name, range_##name, ranged_##name }

ROOTS(roots_scalar, Scalar, )
SUMS(scalar, Scalar, false, )

#if defined(__x86_64__)
SUMS(scalar_fma, Scalar, true, __attribute__((target("fma"))))
ROOTS(roots_sse2, Sse2, )
SUMS(sse2, Sse2, false, )
ROOTS(roots_avx2, Avx2, __attribute__((target("avx2"))))
SUMS(avx2, Avx2, false, __attribute__((target("avx2"))))
SUMS(avx2_fma, Avx2, true, __attribute__((target("avx2,fma"))))
ROOTS(roots_avx512, Avx512, __attribute__((target("avx512f"))))
SUMS(avx512, Avx512, false, __attribute__((target("avx512f"))))
SUMS(avx512_fma, Avx512, true, __attribute__((target("avx512f"))))

bool has(Width w) {
  switch (w) {
    case Width::scalar:
    case Width::sse2:
      return true;
    case Width::avx2:
      return __builtin_cpu_supports("avx2");
    case Width::avx512:
      return __builtin_cpu_supports("avx512f");
  }
  return false;
}
bool has_fma(Width w) {
  return w == Width::avx512 ? has(w) : has(w) && __builtin_cpu_supports("fma");
}
#else
bool has(Width w) { return w == Width::scalar; }
bool has_fma(Width) { return false; }
#endif

// The kernels of k, or null when this processor lacks them.
Kernels kernels_of(Kernel k) {
  if (!has(k.width) || (k.reciprocal && !has_fma(k.width)) ||
      (k.reciprocal && k.width == Width::sse2))
    return {};
#if defined(__x86_64__)
  switch (k.width) {
    case Width::scalar:
      return k.reciprocal ? Kernels KERNELS(roots_scalar, scalar_fma)
                          : Kernels KERNELS(roots_scalar, scalar);
    case Width::sse2:
      return KERNELS(roots_sse2, sse2);
    case Width::avx2:
      return k.reciprocal ? Kernels KERNELS(roots_avx2, avx2_fma)
                          : Kernels KERNELS(roots_avx2, avx2);
    case Width::avx512:
      return k.reciprocal ? Kernels KERNELS(roots_avx512, avx512_fma)
                          : Kernels KERNELS(roots_avx512, avx512);
  }
#endif
  return KERNELS(roots_scalar, scalar);
}

// Memory for a picture's table of roots, kept for the next picture when
// done with (its pages are then mapped already), and asked for in large
// pages where the system has them: a fresh table is first touched by every
// thread at once.
class TableMemory {
 public:
  explicit TableMemory(std::size_t n) {
    {
      std::lock_guard lock(spare_mutex_);
      if (spare_ && spare_size_ >= n) {
        p_ = spare_;
        size_ = spare_size_;
        spare_ = nullptr;
        spare_size_ = 0;
        return;
      }
    }
    const std::size_t bytes = n * sizeof(double);
    p_ = static_cast<double*>(::operator new[](bytes, alignment(n)));
    size_ = n;
#if defined(MADV_HUGEPAGE)
    if (bytes >= kLarge) madvise(p_, bytes / kLarge * kLarge, MADV_HUGEPAGE);
#endif
  }
  ~TableMemory() {
    std::lock_guard lock(spare_mutex_);
    if (spare_size_ < size_) std::swap(spare_, p_), std::swap(spare_size_, size_);
    if (p_) ::operator delete[](p_, alignment(size_));
  }
  TableMemory(const TableMemory&) = delete;
  TableMemory& operator=(const TableMemory&) = delete;
  double* data() const { return p_; }

 private:
  static constexpr std::size_t kLarge = std::size_t(2) << 20;
  static std::align_val_t alignment(std::size_t n) {
    return std::align_val_t(n * sizeof(double) >= kLarge ? kLarge : 64);
  }
  double* p_ = nullptr;
  std::size_t size_ = 0;
  static inline std::mutex spare_mutex_;
  static inline double* spare_ = nullptr;
  static inline std::size_t spare_size_ = 0;
};

// The potentials of the rows whose lanes lie from lane `low` on, from the
// sums of the columns (sums[(b * columns + c) * kBlock + i] for lane
// low + b * kBlock + i, m lanes).
void store_potentials(const double* sums, int columns, int low, int m,
                      const std::vector<int>& lane_of, float* v) {
  const std::size_t n = lane_of.size();
  for (std::size_t j = 0; j < n; ++j) {
    const int lane = lane_of[j] - low;
    if (lane < 0 || lane >= m) continue;
    const int b = lane / kBlock, i = lane % kBlock;
    for (int c = 0; c < columns; ++c)
      v[std::size_t(c) * n + j] = potencial_da_soma(float(sums[(b * columns + c) * kBlock + i]));
  }
}

// The blocks of a run whose sums are at the top of the colour scale, where
// a scan of colours alone stops summing them.
class Topped {
 public:
  Topped(bool colours_only, int blocks)
      : on_(colours_only), top_(on_ ? sum_at_top() : 0), done_(std::size_t(blocks)) {}
  bool operator[](int b) const { return done_[std::size_t(b)] != 0; }
  bool all() const { return on_ && count_ == int(done_.size()); }
  // Block b's n sums after a chunk.
  void check(int b, const double* sums, std::size_t n) {
    if (!on_) return;
    for (std::size_t i = 0; i < n; ++i)
      if (!(sums[i] >= top_)) return;
    done_[std::size_t(b)] = 1;
    ++count_;
  }

 private:
  static double sum_at_top() {
    static const double top = soma_do_topo();
    return top;
  }
  bool on_;
  double top_;
  std::vector<char> done_;
  int count_ = 0;
};

}  // namespace

std::vector<Kernel> kernels_here() {
  std::vector<Kernel> found;
  for (bool reciprocal : {false, true})
    for (Width w : {Width::scalar, Width::sse2, Width::avx2, Width::avx512})
      if (kernels_of({w, reciprocal}).sums) found.push_back({w, reciprocal});
  return found;
}

Kernel best_kernel() {
  static const Kernel best = [] {
    Kernel b;
    for (Width w : {Width::scalar, Width::sse2, Width::avx2, Width::avx512})
      if (kernels_of({w, false}).sums) b = {w, false};
    if (kernels_of({b.width, true}).sums) b.reciprocal = true;
    return b;
  }();
  return best;
}

std::string kernel_name(Kernel k) {
  const char* names[] = {"scalar", "sse2", "avx2", "avx512"};
  return std::string(names[int(k.width)]) + (k.reciprocal ? "+fma" : "");
}

std::uint64_t chunks_redone() { return g_redone.load(std::memory_order_relaxed); }

void add_term(Kernel k, double q, const double* r, int m, double* v) {
  const Kernels ks = kernels_of(kernels_of(k).sums ? k : best_kernel());
  double* const rb = t_roots.get(kBlock);
  double* const yb = t_recips.get(kBlock);
  double* const vb = t_sums.get(kBlock);
  for (int first = 0; first < m; first += kBlock) {
    const int count = std::min(kBlock, m - first);
    for (int i = 0; i < kBlock; ++i) {
      rb[i] = r[first + std::min(i, count - 1)];
      vb[i] = v[first + std::min(i, count - 1)];
    }
    g_redone += unsigned(ks.sums(rb, yb, 1, &q, 1, 1, vb));
    std::copy(vb, vb + count, v + first);
  }
}

ColumnEvaluator::ColumnEvaluator(const float* yp, int n, float y0, Kernel kernel)
    : kernel_(kernel), n_(std::max(n, 0)) {
  if (!kernels_of(kernel_).sums) kernel_ = best_kernel();
  // The squared distances from the axis, each once: above and below the
  // axis they are equal to the bit.
  std::vector<double> dy2(static_cast<std::size_t>(n_));
  for (int j = 0; j < n_; ++j) {
    const double d = double(yp[j]) - double(y0);
    dy2[std::size_t(j)] = d * d;
  }
  std::vector<double> distinct = dy2;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const std::size_t m = (distinct.size() + kBlock - 1) / kBlock * kBlock;
  lanes_.resize(m);
  for (std::size_t i = 0; i < m; ++i) lanes_[i] = distinct[std::min(i, distinct.size() - 1)];
  lane_of_.resize(std::size_t(n_));
  for (int j = 0; j < n_; ++j)
    lane_of_[std::size_t(j)] = int(
        std::lower_bound(distinct.begin(), distinct.end(), dy2[std::size_t(j)]) - distinct.begin());
}

bool ColumnEvaluator::run(const float* xp, int columns, float x0, float l, int first, int count,
                          float* v, GoOn go_on) const {
  first = std::max(first, 0);
  count = std::min(count, blocks() - first);
  if (columns <= 0 || count <= 0) return true;
  const Kernels plain = kernels_of({kernel_.width, false});
  const Kernels fast = kernels_of(kernel_);
  const int m = count * kBlock;

  // Lanes aligned for the vector loads; the sums of every column, block by
  // block (sums[(b * columns + c) * kBlock + i]); and for one chunk of
  // elements: their positions, charge factors, and the square roots (and
  // reciprocals) that the columns meet. Column c meets at element e the
  // distance that column c + 1 meets at e + 2, so distance j = e + 2
  // (columns - 1 - c) serves them all.
  double* const lanes = t_lanes.get(std::size_t(m));
  std::copy(lanes_.begin() + first * kBlock, lanes_.begin() + first * kBlock + m, lanes);
  double* const sums = t_sums.get(std::size_t(columns) * std::size_t(m));
  std::fill(sums, sums + std::size_t(columns) * std::size_t(m), 0.0);
  const int most = kChunk + 2 * (columns - 1);
  double* const roots = t_roots.get(std::size_t(most) * kBlock);
  double* const recips = t_recips.get(std::size_t(most) * kBlock);
  std::vector<double> x(kChunk), q(kChunk), dx(static_cast<std::size_t>(most));

  int redone = 0;
  double elements = 0;  // before this chunk
  float pos = x0;
  bool more = double(pos) < double(x0) + double(l);
  Topped topped(colours_only_, count);
  while (more && !topped.all()) {
    int n = 0;
    bool regular = true;  // positions exactly dl apart from x0 on
    while (more && n < kChunk) {
      x[std::size_t(n)] = double(pos);
      q[std::size_t(n)] = double(pos) - double(x0);
      regular = regular && q[std::size_t(n)] == (elements + n) * double(campo::dl);
      ++n;
      const float next = float(double(campo::dl) + double(pos));
      more = next != pos && double(next) < double(x0) + double(l);  // positions may stop advancing
      pos = next;
    }
    elements += n;
    const Sums sum = regular && fast.sums ? fast.sums : plain.sums;

    // Whether the columns meet the distances as said: one apart, with the
    // elements half a pixel apart, exactly: column c + 1 meets at element
    // e + 2 what column c meets at e. Otherwise each column on its own.
    const int span = n + 2 * (columns - 1);
    bool shared = true;
    for (int c = 0; c + 1 < columns && shared; ++c) {
      const double a = double(xp[c]), b = double(xp[c + 1]);
      bool same = true;
      for (int e = 0; e + 2 < n; ++e)
        same &= (a - x[std::size_t(e)]) == (b - x[std::size_t(e + 2)]);
      shared = same;
    }
    if (shared)
      for (int c = columns - 1; c >= 0; --c)
        for (int e = 0; e < n; ++e)
          dx[std::size_t(e + 2 * (columns - 1 - c))] = double(xp[c]) - x[std::size_t(e)];

    for (int b = 0; b < count; ++b) {
      if (topped[b]) continue;
      double* const out = sums + b * columns * kBlock;
      if (shared) {
        plain.roots(dx.data(), span, lanes + b * kBlock, roots);
        redone += sum(roots, recips, span, q.data(), n, columns, out);
      } else {
        for (int c = 0; c < columns; ++c) {
          for (int e = 0; e < n; ++e) dx[std::size_t(e)] = double(xp[c]) - x[std::size_t(e)];
          plain.roots(dx.data(), n, lanes + b * kBlock, roots);
          redone += sum(roots, recips, n, q.data(), n, 1, out + c * kBlock);
        }
      }
      topped.check(b, out, std::size_t(columns) * kBlock);
    }
    if (!go_on()) {
      g_redone += unsigned(redone);
      return false;
    }
  }
  g_redone += unsigned(redone);

  store_potentials(sums, columns, first * kBlock, m, lane_of_, v);
  return true;
}

// The roots of a picture whose columns and elements lie on one grid of half
// pixels: row j holds the distance along the bar (xs[C - 1] - x0) - j dl,
// exactly the distance that column c meets at element j - 2 (C - 1 - c).
// Rows are computed in segments, block by block, by the first run that
// needs them; a run that finds a segment being computed waits for it.
struct ColumnEvaluator::Table {
  static constexpr int kSegment = 256;  // rows
  static constexpr double kMostBytes = 64 << 20;
  struct Segment {
    std::atomic<int> state{0};  // 0 to do, 1 being computed, 2 done
    Range range;
  };

  Kernels kernels;
  int columns = 0, elements = 0, rows = 0, segments = 0;
  std::vector<double> q;  // each element's charge factor
  Scratch dx_, lanes_;
  std::unique_ptr<TableMemory> memory_;  // the roots, then the reciprocals
  double *dx = nullptr, *lanes = nullptr, *r = nullptr, *y = nullptr;
  std::unique_ptr<Segment[]> state;

  // The range of block b's roots from row `row` on, `count` rows (or of a
  // few rows more), once each of those rows is computed: the rows not begun
  // are computed here. False when some are still being computed by another
  // run, which may have lost its processor for a while: not waited for.
  bool ready(int b, int row, int count, Range& range) {
    range = Range{};
    bool all = true;
    for (int s = row / kSegment; s <= (row + count - 1) / kSegment; ++s) {
      Segment& g = state[std::size_t(b) * std::size_t(segments) + std::size_t(s)];
      int seen = g.state.load(std::memory_order_acquire);
      if (seen == 0 && g.state.compare_exchange_strong(seen, 1, std::memory_order_acq_rel)) {
        const int j = s * kSegment, n = std::min(kSegment, rows - j);
        const std::size_t at = (std::size_t(b) * std::size_t(rows) + std::size_t(j)) * kBlock;
        // With the reciprocals, only they are kept.
        double* const roots = r ? r + at : t_roots.get(std::size_t(n) * kBlock);
        kernels.roots(dx + j, n, lanes + b * kBlock, roots);
        g.range = kernels.range(roots, y + at, n);
        g.state.store(2, std::memory_order_release);
        seen = 2;
      }
      if (seen == 2 || g.state.load(std::memory_order_acquire) == 2)
        range.add(g.range);
      else
        all = false;
    }
    return all;
  }
};

void ColumnEvaluator::share_roots(const float* xs, int columns, float x0, float l) {
  xs_.assign(xs, xs + std::max(columns, 0));
  x0_ = x0;
  l_ = l;
  table_.reset();
  const int blocks = this->blocks();
  if (columns <= 0 || blocks <= 0) return;
  // On the grid, every difference of a column and a position is exact, and
  // column c + 1 meets at element e + 2 what column c meets at e.
  const auto on_grid = [](double a) {
    return std::fabs(a) <= 0x1p22 && 2 * a == std::floor(2 * a);
  };
  if (!on_grid(double(x0))) return;
  for (int c = 0; c < columns; ++c)
    if (!on_grid(double(xs[c])) || double(xs[c]) != double(xs[0]) + c) return;
  auto t = std::make_shared<Table>();
  t->kernels = kernels_of(kernel_);
  t->kernels.roots = kernels_of({kernel_.width, false}).roots;
  const double row_bytes = double(blocks) * kBlock * sizeof(double);
  const double most_rows = Table::kMostBytes / row_bytes - 2.0 * (columns - 1);
  // The elements, as run steps through them (about l / dl of them, at most
  // most_rows: room for them once, rather than grown and copied).
  if (double(l) > 0 && most_rows > 0)
    t->q.reserve(std::size_t(std::min(most_rows + 1, double(l) / double(campo::dl) + 2)));
  float pos = x0;
  bool more = double(pos) < double(x0) + double(l);
  while (more) {
    const double e = double(t->q.size());
    if (!on_grid(double(pos)) || double(pos) != double(x0) + e * double(campo::dl) ||
        e + 1 > most_rows)
      return;
    t->q.push_back(double(pos) - double(x0));
    const float next = float(double(campo::dl) + double(pos));
    more = next != pos && double(next) < double(x0) + double(l);
    pos = next;
  }
  if (t->q.size() < 2) return;
  t->columns = columns;
  t->elements = int(t->q.size());
  t->rows = t->elements + 2 * (columns - 1);
  t->segments = (t->rows + Table::kSegment - 1) / Table::kSegment;
  t->dx = t->dx_.get(std::size_t(t->rows));
  for (int j = 0; j < t->rows; ++j)
    t->dx[j] = double(xs[columns - 1]) - double(x0) - j * double(campo::dl);
  t->lanes = t->lanes_.get(lanes_.size());
  std::copy(lanes_.begin(), lanes_.end(), t->lanes);
  const std::size_t size = std::size_t(blocks) * std::size_t(t->rows) * kBlock;
  try {
    t->memory_ = std::make_unique<TableMemory>(size);
  } catch (const std::bad_alloc&) {
    return;  // each run computes its own roots
  }
  // The reciprocals, or without them the roots (y is then not written).
  t->y = t->memory_->data();
  t->r = kernel_.reciprocal ? nullptr : t->y;
  t->state = std::make_unique<Table::Segment[]>(std::size_t(blocks) * std::size_t(t->segments));
  table_ = std::move(t);
}

bool ColumnEvaluator::run_columns(int first_column, int columns, int first, int count, float* v,
                                  GoOn go_on) const {
  if (!table_) return run(xs_.data() + first_column, columns, x0_, l_, first, count, v, go_on);
  first = std::max(first, 0);
  count = std::min(count, blocks() - first);
  if (columns <= 0 || count <= 0) return true;
  Table& t = *table_;
  const int m = count * kBlock;
  double* const sums = t_sums.get(std::size_t(columns) * std::size_t(m));
  std::fill(sums, sums + std::size_t(columns) * std::size_t(m), 0.0);
  // The first row that the last of these columns meets.
  const int base = 2 * (t.columns - first_column - columns);
  int redone = 0;
  Topped topped(colours_only_, count);
  for (int e = 0; e < t.elements && !topped.all(); e += kChunk) {
    const int n = std::min(kChunk, t.elements - e), span = n + 2 * (columns - 1);
    for (int b = 0; b < count; ++b) {
      if (topped[b]) continue;
      Range range;
      double* const out = sums + b * columns * kBlock;
      if (t.ready(first + b, base + e, span, range)) {
        const std::size_t at =
            (std::size_t(first + b) * std::size_t(t.rows) + std::size_t(base + e)) * kBlock;
        redone += t.kernels.ranged(range, t.r ? t.r + at : nullptr, t.y + at, t.dx + base + e,
                                   t.lanes + (first + b) * kBlock, t.q.data() + e, n, columns, out);
      } else {
        // The chunk's roots of our own, rather than wait.
        double* const r = t_roots.get(std::size_t(span) * kBlock);
        double* const y = t_recips.get(std::size_t(span) * kBlock);
        t.kernels.roots(t.dx + base + e, span, t.lanes + (first + b) * kBlock, r);
        redone += t.kernels.ranged(t.kernels.range(r, y, span), r, y, nullptr, nullptr,
                                   t.q.data() + e, n, columns, out);
      }
      topped.check(b, out, std::size_t(columns) * kBlock);
    }
    if (!go_on()) {
      g_redone += unsigned(redone);
      return false;
    }
  }
  g_redone += unsigned(redone);
  store_potentials(sums, columns, first * kBlock, m, lane_of_, v);
  return true;
}

bool potenciais_das_colunas(const float* xp, int columns, const float* yp, int n, float x0,
                            float y0, float l, float* v, GoOn go_on) {
  if (columns <= 0 || n <= 0) return true;
  const ColumnEvaluator evaluator(yp, n, y0);
  return evaluator.run(xp, columns, x0, l, 0, evaluator.blocks(), v, go_on);
}
