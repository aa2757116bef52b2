#include "column.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "field.hpp"

#if defined(__x86_64__)
// GCC 12 warns of its own AVX-512 intrinsics' unset pass-through operands.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#endif

namespace {

// The element loop of potencial for many lanes at once, each lane a field
// point of the column with its own squared distance from the axis dy2[i].
// Every point of a column meets the same element positions in the same
// order, so each lane does exactly the scalar operations of potencial: the
// squares added, the square root rounded to float, the quotient added to the
// sum and rounded to float, Vmax where the element sits on the point.
//
// Elements walks the positions; Lanes does one element's step for all lanes.
template <class Lanes>
bool sum_elements(float xp, float x0, float l, const double* dy2, int m, double* v,
                  const std::atomic<bool>* cancel, Lanes lanes) {
  float x = x0;
  unsigned steps = 0;
  while (double(x) < double(x0) + double(l)) {
    const double dx = double(xp) - double(x);
    lanes(dx * dx, double(x) - double(x0), dy2, m, v);
    const float next = float(double(dl) + double(x));
    if (next == x) break;  // positions no longer advance
    x = next;
    if (++steps % 256 == 0 && cancel && cancel->load(std::memory_order_relaxed)) return false;
  }
  return true;
}

[[maybe_unused]] void step_scalar(double dx2, double q, const double* dy2, int m, double* v) {
  for (int i = 0; i < m; ++i) {
    const float r = float(std::sqrt(dx2 + dy2[i]));
    v[i] = r != 0.0f ? double(float(q / double(r) + v[i])) : double(Vmax);
  }
}

#if defined(__x86_64__)

// Rounds each double to the nearest float and back: the store into a float.
#define AS_FLOAT_512(a) _mm512_cvtps_pd(_mm512_cvtpd_ps(a))
#define AS_FLOAT_256(a) _mm256_cvtps_pd(_mm256_cvtpd_ps(a))
#define AS_FLOAT_128(a) _mm_cvtps_pd(_mm_cvtpd_ps(a))

__attribute__((target("avx512f"))) void step_avx512(double dx2, double q, const double* dy2, int m,
                                                    double* v) {
  const __m512d vdx2 = _mm512_set1_pd(dx2), vq = _mm512_set1_pd(q);
  const __m512d vmax = _mm512_set1_pd(Vmax), zero = _mm512_setzero_pd();
  for (int i = 0; i < m; i += 8) {
    const __m512d r = AS_FLOAT_512(_mm512_sqrt_pd(_mm512_add_pd(vdx2, _mm512_load_pd(dy2 + i))));
    const __m512d sum = AS_FLOAT_512(_mm512_add_pd(_mm512_div_pd(vq, r), _mm512_load_pd(v + i)));
    const __mmask8 on_point = _mm512_cmp_pd_mask(r, zero, _CMP_EQ_OQ);
    _mm512_store_pd(v + i, _mm512_mask_blend_pd(on_point, sum, vmax));
  }
}

__attribute__((target("avx2"))) void step_avx2(double dx2, double q, const double* dy2, int m,
                                               double* v) {
  const __m256d vdx2 = _mm256_set1_pd(dx2), vq = _mm256_set1_pd(q);
  const __m256d vmax = _mm256_set1_pd(Vmax), zero = _mm256_setzero_pd();
  for (int i = 0; i < m; i += 4) {
    const __m256d r = AS_FLOAT_256(_mm256_sqrt_pd(_mm256_add_pd(vdx2, _mm256_load_pd(dy2 + i))));
    const __m256d sum = AS_FLOAT_256(_mm256_add_pd(_mm256_div_pd(vq, r), _mm256_load_pd(v + i)));
    const __m256d on_point = _mm256_cmp_pd(r, zero, _CMP_EQ_OQ);
    _mm256_store_pd(v + i, _mm256_blendv_pd(sum, vmax, on_point));
  }
}

void step_sse2(double dx2, double q, const double* dy2, int m, double* v) {
  const __m128d vdx2 = _mm_set1_pd(dx2), vq = _mm_set1_pd(q);
  const __m128d vmax = _mm_set1_pd(Vmax), zero = _mm_setzero_pd();
  for (int i = 0; i < m; i += 2) {
    const __m128d r = AS_FLOAT_128(_mm_sqrt_pd(_mm_add_pd(vdx2, _mm_load_pd(dy2 + i))));
    const __m128d sum = AS_FLOAT_128(_mm_add_pd(_mm_div_pd(vq, r), _mm_load_pd(v + i)));
    const __m128d on_point = _mm_cmpeq_pd(r, zero);
    _mm_store_pd(v + i, _mm_or_pd(_mm_and_pd(on_point, vmax), _mm_andnot_pd(on_point, sum)));
  }
}

// The widest vectors this processor has, found once.
template <class Run>
bool with_widest(Run run) {
  static const int width = __builtin_cpu_supports("avx512f") ? 8
                           : __builtin_cpu_supports("avx2")  ? 4
                                                             : 2;
  if (width == 8) return run(step_avx512);
  if (width == 4) return run(step_avx2);
  return run(step_sse2);
}

constexpr int kLaneBlock = 8;  // lanes padded to a multiple of every width

#else

template <class Run>
bool with_widest(Run run) {
  return run(step_scalar);
}
constexpr int kLaneBlock = 1;

#endif

// Doubles aligned for the widest vector loads.
struct AlignedDoubles {
  explicit AlignedDoubles(std::size_t n)
      : p(static_cast<double*>(::operator new[](n * sizeof(double) + 64, std::align_val_t(64)))) {
    std::fill(p, p + n, 0.0);
  }
  ~AlignedDoubles() { ::operator delete[](p, std::align_val_t(64)); }
  AlignedDoubles(const AlignedDoubles&) = delete;
  AlignedDoubles& operator=(const AlignedDoubles&) = delete;
  double* p;
};

}  // namespace

bool potenciais_da_coluna(float xp, const float* yp, int n, float x0, float y0, float l, float* v,
                          const std::atomic<bool>* cancel) {
  if (n <= 0) return true;
  // The squared distances from the axis, each once: above and below the
  // axis they are equal to the bit.
  std::vector<double> dy2(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double d = double(yp[i]) - double(y0);
    dy2[std::size_t(i)] = d * d;
  }
  std::vector<double> distinct = dy2;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const int m = int(distinct.size());
  const int padded = (m + kLaneBlock - 1) / kLaneBlock * kLaneBlock;
  AlignedDoubles lanes{std::size_t(padded)}, sums{std::size_t(padded)};
  std::copy(distinct.begin(), distinct.end(), lanes.p);
  std::fill(lanes.p + m, lanes.p + padded, distinct.back());  // spare lanes repeat one

  const bool done = with_widest(
      [&](auto step) { return sum_elements(xp, x0, l, lanes.p, padded, sums.p, cancel, step); });
  if (!done) return false;
  for (int i = 0; i < n; ++i) {
    const auto lane = std::lower_bound(distinct.begin(), distinct.end(), dy2[std::size_t(i)]);
    v[i] = potencial_da_soma(float(sums.p[lane - distinct.begin()]));
  }
  return true;
}
