#include "column.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "field.hpp"

#if defined(__x86_64__)
// GCC 12 warns of its own AVX-512 intrinsics' unset pass-through operands.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#endif

// Each lane is a field point of the column with its own squared distance
// from the axis, dy2[i]. Every point of a column meets the same element
// positions in the same order, so a lane does exactly the scalar operations
// of potencial, split in two kernels:
//   roots:  r[i] = float(sqrt(dx2 + dy2[i]))            (kept as double)
//   sums:   v[i] = r[i] != 0 ? float(q / r[i] + v[i]) : Vmax
// where dx2 is the element's squared distance along the bar and q its
// charge factor x - x0. m is a multiple of kLaneBlock; arrays are aligned.
namespace {

using Roots = void (*)(double dx2, const double* dy2, int m, double* r);
using Sums = void (*)(const double* r, double q, int m, double* v);
struct Kernels {
  Roots roots;
  Sums sums;
};

[[maybe_unused]] void roots_scalar(double dx2, const double* dy2, int m, double* r) {
  for (int i = 0; i < m; ++i) r[i] = double(float(std::sqrt(dx2 + dy2[i])));
}

[[maybe_unused]] void sums_scalar(const double* r, double q, int m, double* v) {
  for (int i = 0; i < m; ++i)
    v[i] = r[i] != 0.0 ? double(float(q / r[i] + v[i])) : double(campo::Vmax);
}

#if defined(__x86_64__)

// Rounds each double to the nearest float and back: the store into a float.
#define AS_FLOAT_512(a) _mm512_cvtps_pd(_mm512_cvtpd_ps(a))
#define AS_FLOAT_256(a) _mm256_cvtps_pd(_mm256_cvtpd_ps(a))
#define AS_FLOAT_128(a) _mm_cvtps_pd(_mm_cvtpd_ps(a))

__attribute__((target("avx512f"))) void roots_avx512(double dx2, const double* dy2, int m,
                                                     double* r) {
  const __m512d d = _mm512_set1_pd(dx2);
  for (int i = 0; i < m; i += 8)
    _mm512_store_pd(r + i, AS_FLOAT_512(_mm512_sqrt_pd(_mm512_add_pd(d, _mm512_load_pd(dy2 + i)))));
}

__attribute__((target("avx512f"))) void sums_avx512(const double* r, double q, int m, double* v) {
  const __m512d vq = _mm512_set1_pd(q), vmax = _mm512_set1_pd(campo::Vmax),
                zero = _mm512_setzero_pd();
  for (int i = 0; i < m; i += 8) {
    const __m512d ri = _mm512_load_pd(r + i);
    const __m512d sum = AS_FLOAT_512(_mm512_add_pd(_mm512_div_pd(vq, ri), _mm512_load_pd(v + i)));
    const __mmask8 on_point = _mm512_cmp_pd_mask(ri, zero, _CMP_EQ_OQ);
    _mm512_store_pd(v + i, _mm512_mask_blend_pd(on_point, sum, vmax));
  }
}

__attribute__((target("avx2"))) void roots_avx2(double dx2, const double* dy2, int m, double* r) {
  const __m256d d = _mm256_set1_pd(dx2);
  for (int i = 0; i < m; i += 4)
    _mm256_store_pd(r + i, AS_FLOAT_256(_mm256_sqrt_pd(_mm256_add_pd(d, _mm256_load_pd(dy2 + i)))));
}

__attribute__((target("avx2"))) void sums_avx2(const double* r, double q, int m, double* v) {
  const __m256d vq = _mm256_set1_pd(q), vmax = _mm256_set1_pd(campo::Vmax),
                zero = _mm256_setzero_pd();
  for (int i = 0; i < m; i += 4) {
    const __m256d ri = _mm256_load_pd(r + i);
    const __m256d sum = AS_FLOAT_256(_mm256_add_pd(_mm256_div_pd(vq, ri), _mm256_load_pd(v + i)));
    const __m256d on_point = _mm256_cmp_pd(ri, zero, _CMP_EQ_OQ);
    _mm256_store_pd(v + i, _mm256_blendv_pd(sum, vmax, on_point));
  }
}

void roots_sse2(double dx2, const double* dy2, int m, double* r) {
  const __m128d d = _mm_set1_pd(dx2);
  for (int i = 0; i < m; i += 2)
    _mm_store_pd(r + i, AS_FLOAT_128(_mm_sqrt_pd(_mm_add_pd(d, _mm_load_pd(dy2 + i)))));
}

void sums_sse2(const double* r, double q, int m, double* v) {
  const __m128d vq = _mm_set1_pd(q), vmax = _mm_set1_pd(campo::Vmax), zero = _mm_setzero_pd();
  for (int i = 0; i < m; i += 2) {
    const __m128d ri = _mm_load_pd(r + i);
    const __m128d sum = AS_FLOAT_128(_mm_add_pd(_mm_div_pd(vq, ri), _mm_load_pd(v + i)));
    const __m128d on_point = _mm_cmpeq_pd(ri, zero);
    _mm_store_pd(v + i, _mm_or_pd(_mm_and_pd(on_point, vmax), _mm_andnot_pd(on_point, sum)));
  }
}

constexpr int kLaneBlock = 8;  // lanes padded to a multiple of every width

// The widest vectors this processor has, found once.
const Kernels& kernels() {
  static const Kernels k = __builtin_cpu_supports("avx512f") ? Kernels{roots_avx512, sums_avx512}
                           : __builtin_cpu_supports("avx2")  ? Kernels{roots_avx2, sums_avx2}
                                                             : Kernels{roots_sse2, sums_sse2};
  return k;
}

#else

constexpr int kLaneBlock = 1;
const Kernels& kernels() {
  static const Kernels k{roots_scalar, sums_scalar};
  return k;
}

#endif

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

thread_local Scratch t_lanes, t_sums, t_roots;

constexpr int kChunk = 256;  // elements summed between two questions to go_on

}  // namespace

bool potenciais_das_colunas(const float* xp, int columns, const float* yp, int n, float x0,
                            float y0, float l, float* v, GoOn go_on) {
  if (columns <= 0 || n <= 0) return true;
  const Kernels& k = kernels();

  // The squared distances from the axis, each once: above and below the
  // axis they are equal to the bit.
  std::vector<double> dy2(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    const double d = double(yp[j]) - double(y0);
    dy2[std::size_t(j)] = d * d;
  }
  std::vector<double> distinct = dy2;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const int m = (int(distinct.size()) + kLaneBlock - 1) / kLaneBlock * kLaneBlock;
  double* const lanes = t_lanes.get(std::size_t(m));
  for (int i = 0; i < m; ++i)
    lanes[i] = distinct[std::size_t(std::min<int>(i, int(distinct.size()) - 1))];
  std::vector<int> lane_of(static_cast<std::size_t>(n));  // each row's lane
  for (int j = 0; j < n; ++j)
    lane_of[std::size_t(j)] = int(
        std::lower_bound(distinct.begin(), distinct.end(), dy2[std::size_t(j)]) - distinct.begin());

  // The running sums of every column, and for one chunk of elements: their
  // positions, charge factors, and the square roots that the columns meet.
  // Column c meets at element e the distance that column c + 1 meets at
  // e + 2, so distance j = e + 2 (columns - 1 - c) serves them all.
  const int span = kChunk + 2 * (columns - 1);
  double* const sums = t_sums.get(std::size_t(columns) * std::size_t(m));
  std::fill(sums, sums + std::size_t(columns) * std::size_t(m), 0.0);
  double* const roots = t_roots.get(std::size_t(span) * std::size_t(m));
  std::vector<double> x(kChunk), q(kChunk), dx(static_cast<std::size_t>(span));
  std::vector<char> met(static_cast<std::size_t>(span));

  float pos = x0;
  bool more = double(pos) < double(x0) + double(l);
  while (more) {
    int count = 0;
    while (more && count < kChunk) {
      x[std::size_t(count)] = double(pos);
      q[std::size_t(count)] = double(pos) - double(x0);
      ++count;
      const float next = float(double(campo::dl) + double(pos));
      more = next != pos && double(next) < double(x0) + double(l);  // positions may stop advancing
      pos = next;
    }

    // Whether the columns meet the distances as said: one apart, with the
    // elements half a pixel apart, exactly. Otherwise each column on its own.
    bool shared = columns > 1;
    std::fill(met.begin(), met.end(), 0);
    for (int c = 0; c < columns && shared; ++c) {
      for (int e = 0; e < count && shared; ++e) {
        const double d = double(xp[c]) - x[std::size_t(e)];
        const std::size_t j = std::size_t(e + 2 * (columns - 1 - c));
        if (!met[j]) {
          met[j] = 1;
          dx[j] = d;
        } else {
          shared = dx[j] == d;
        }
      }
    }

    if (shared) {
      for (int j = 0; j < span; ++j)
        if (met[std::size_t(j)])
          k.roots(dx[std::size_t(j)] * dx[std::size_t(j)], lanes, m, roots + j * m);
      for (int c = 0; c < columns; ++c)
        for (int e = 0; e < count; ++e)
          k.sums(roots + (e + 2 * (columns - 1 - c)) * m, q[std::size_t(e)], m, sums + c * m);
    } else {
      for (int c = 0; c < columns; ++c) {
        for (int e = 0; e < count; ++e) {
          const double d = double(xp[c]) - x[std::size_t(e)];
          k.roots(d * d, lanes, m, roots);
          k.sums(roots, q[std::size_t(e)], m, sums + c * m);
        }
      }
    }
    if (!go_on()) return false;
  }

  for (int c = 0; c < columns; ++c)
    for (int j = 0; j < n; ++j)
      v[std::size_t(c) * std::size_t(n) + std::size_t(j)] =
          potencial_da_soma(float(sums[c * m + lane_of[std::size_t(j)]]));
  return true;
}
