// The operations of each vector width, over which every kernel is written
// once (kernels.cpp): one double (Scalar), on x86-64 two (SSE2), four
// (AVX2) and eight (AVX-512), and in WebAssembly two (its 128-bit SIMD,
// Simd128). They are plain inline functions, not forced:
// each is inlined into the flattened kernel of its own width, whose
// instructions it may then use. V holds `width` doubles; N gathers the
// nearness of sums to a point halfway between two floats (kernels.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace vector_ops {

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

struct Scalar {
  using V = double;
  using N = std::uint32_t;
  static constexpr int width = 1;
  static V load(const double* p) { return *p; }
  static void store(double* p, V a) { *p = a; }
  static V set1(double a) { return a; }
  static V add(V a, V b) { return a + b; }
  static V mul(V a, V b) { return a * b; }
  static V div(V a, V b) { return a / b; }
  static V min(V a, V b) { return b < a ? b : a; }
  static V max(V a, V b) { return b > a ? b : a; }
  static V sqrt(V a) { return std::sqrt(a); }
  static V as_float(V a) { return double(float(a)); }
  // a b + c rounded once, a fused multiply-add, as on every width but
  // Simd128 (WebAssembly has none: it rounds the product first).
  static V mul_add(V a, V b, V c) { return std::fma(a, b, c); }
  // a == b ? then : otherwise
  static V where_equal(V a, V b, V then, V otherwise) { return a == b ? then : otherwise; }
  // The bits of s plus k, and the bits of w and mask, as doubles.
  static V add_bits(V s, std::int64_t k) { return with_bits(bits_of(s) + k); }
  static V and_bits(V w, std::int64_t mask) { return with_bits(bits_of(w) & mask); }
  // The least of acc and the low 32 bits of each lane of a and b, shifted
  // left by 3 as unsigned; near_none() is above every such value.
  static N near_none() { return ~std::uint32_t(0); }
  static N near2(N acc, V a, V b) {
    return std::min({acc, std::uint32_t(bits_of(a)) << 3, std::uint32_t(bits_of(b)) << 3});
  }
  // Whether any value gathered in acc is below limit.
  static bool any_below(N acc, std::uint32_t limit) { return acc < limit; }
};

#if defined(__x86_64__)

// GCC 12 warns of its own AVX-512 intrinsics' unset pass-through operands.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define VECTOR_OPS_SSE2
#define VECTOR_OPS_AVX2 __attribute__((target("avx2")))
#define VECTOR_OPS_AVX2_FMA __attribute__((target("avx2,fma")))
#define VECTOR_OPS_AVX512 __attribute__((target("avx512f")))

struct Sse2 {
  using V = __m128d;
  static constexpr int width = 2;
  VECTOR_OPS_SSE2 static V load(const double* p) { return _mm_load_pd(p); }
  VECTOR_OPS_SSE2 static void store(double* p, V a) { _mm_store_pd(p, a); }
  VECTOR_OPS_SSE2 static V set1(double a) { return _mm_set1_pd(a); }
  VECTOR_OPS_SSE2 static V add(V a, V b) { return _mm_add_pd(a, b); }
  VECTOR_OPS_SSE2 static V mul(V a, V b) { return _mm_mul_pd(a, b); }
  VECTOR_OPS_SSE2 static V div(V a, V b) { return _mm_div_pd(a, b); }
  VECTOR_OPS_SSE2 static V min(V a, V b) { return _mm_min_pd(a, b); }
  VECTOR_OPS_SSE2 static V max(V a, V b) { return _mm_max_pd(a, b); }
  VECTOR_OPS_SSE2 static V sqrt(V a) { return _mm_sqrt_pd(a); }
  VECTOR_OPS_SSE2 static V as_float(V a) { return _mm_cvtps_pd(_mm_cvtpd_ps(a)); }
  VECTOR_OPS_SSE2 static V where_equal(V a, V b, V then, V otherwise) {
    const V m = _mm_cmpeq_pd(a, b);
    return _mm_or_pd(_mm_and_pd(m, then), _mm_andnot_pd(m, otherwise));
  }
};

struct Avx2 {
  using V = __m256d;
  using N = __m256i;
  static constexpr int width = 4;
  VECTOR_OPS_AVX2 static V load(const double* p) { return _mm256_load_pd(p); }
  VECTOR_OPS_AVX2 static void store(double* p, V a) { _mm256_store_pd(p, a); }
  VECTOR_OPS_AVX2 static V set1(double a) { return _mm256_set1_pd(a); }
  VECTOR_OPS_AVX2 static V add(V a, V b) { return _mm256_add_pd(a, b); }
  VECTOR_OPS_AVX2 static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  VECTOR_OPS_AVX2 static V div(V a, V b) { return _mm256_div_pd(a, b); }
  VECTOR_OPS_AVX2 static V min(V a, V b) { return _mm256_min_pd(a, b); }
  VECTOR_OPS_AVX2 static V max(V a, V b) { return _mm256_max_pd(a, b); }
  VECTOR_OPS_AVX2 static V sqrt(V a) { return _mm256_sqrt_pd(a); }
  VECTOR_OPS_AVX2 static V as_float(V a) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(a)); }
  VECTOR_OPS_AVX2_FMA static V mul_add(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  VECTOR_OPS_AVX2 static V where_equal(V a, V b, V then, V otherwise) {
    return _mm256_blendv_pd(otherwise, then, _mm256_cmp_pd(a, b, _CMP_EQ_OQ));
  }
  VECTOR_OPS_AVX2 static V add_bits(V s, std::int64_t k) {
    return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(s), _mm256_set1_epi64x(k)));
  }
  VECTOR_OPS_AVX2 static V and_bits(V w, std::int64_t mask) {
    return _mm256_and_pd(w, _mm256_castsi256_pd(_mm256_set1_epi64x(mask)));
  }
  VECTOR_OPS_AVX2 static N near_none() { return _mm256_set1_epi32(-1); }
  // The low halves of the 64-bit lanes of a and b, side by side.
  VECTOR_OPS_AVX2 static N near2(N acc, V a, V b) {
    const __m256 low = _mm256_shuffle_ps(_mm256_castpd_ps(a), _mm256_castpd_ps(b), 0x88);
    return _mm256_min_epu32(acc, _mm256_slli_epi32(_mm256_castps_si256(low), 3));
  }
  VECTOR_OPS_AVX2 static bool any_below(N acc, std::uint32_t limit) {
    const N at_most = _mm256_set1_epi32(int(limit - 1));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_min_epu32(acc, at_most), acc)) != 0;
  }
};

struct Avx512 {
  using V = __m512d;
  using N = __m512i;
  static constexpr int width = 8;
  VECTOR_OPS_AVX512 static V load(const double* p) { return _mm512_load_pd(p); }
  VECTOR_OPS_AVX512 static void store(double* p, V a) { _mm512_store_pd(p, a); }
  VECTOR_OPS_AVX512 static V set1(double a) { return _mm512_set1_pd(a); }
  VECTOR_OPS_AVX512 static V add(V a, V b) { return _mm512_add_pd(a, b); }
  VECTOR_OPS_AVX512 static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
  VECTOR_OPS_AVX512 static V div(V a, V b) { return _mm512_div_pd(a, b); }
  VECTOR_OPS_AVX512 static V min(V a, V b) { return _mm512_min_pd(a, b); }
  VECTOR_OPS_AVX512 static V max(V a, V b) { return _mm512_max_pd(a, b); }
  VECTOR_OPS_AVX512 static V sqrt(V a) { return _mm512_sqrt_pd(a); }
  VECTOR_OPS_AVX512 static V as_float(V a) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(a)); }
  VECTOR_OPS_AVX512 static V mul_add(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
  VECTOR_OPS_AVX512 static V where_equal(V a, V b, V then, V otherwise) {
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ), otherwise, then);
  }
  VECTOR_OPS_AVX512 static V add_bits(V s, std::int64_t k) {
    return _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(s), _mm512_set1_epi64(k)));
  }
  VECTOR_OPS_AVX512 static V and_bits(V w, std::int64_t mask) {
    return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(w), _mm512_set1_epi64(mask)));
  }
  VECTOR_OPS_AVX512 static N near_none() { return _mm512_set1_epi32(-1); }
  VECTOR_OPS_AVX512 static N near2(N acc, V a, V b) {
    const __m512 low = _mm512_shuffle_ps(_mm512_castpd_ps(a), _mm512_castpd_ps(b), 0x88);
    return _mm512_min_epu32(acc, _mm512_slli_epi32(_mm512_castps_si512(low), 3));
  }
  VECTOR_OPS_AVX512 static bool any_below(N acc, std::uint32_t limit) {
    return _mm512_cmplt_epu32_mask(acc, _mm512_set1_epi32(int(limit))) != 0;
  }
  // The same gathering on fewer operations: acc with a bit clear for each
  // low half of a lane of a and b that has none of the bits of `bits` set.
  using M = __mmask16;
  VECTOR_OPS_AVX512 static M far_all() { return M(0xffff); }
  VECTOR_OPS_AVX512 static M far2(M acc, V a, V b, std::uint32_t bits) {
    const __m512 low = _mm512_shuffle_ps(_mm512_castpd_ps(a), _mm512_castpd_ps(b), 0x88);
    return _mm512_mask_test_epi32_mask(acc, _mm512_castps_si512(low), _mm512_set1_epi32(int(bits)));
  }
};

#undef VECTOR_OPS_SSE2
#undef VECTOR_OPS_AVX2
#undef VECTOR_OPS_AVX2_FMA
#undef VECTOR_OPS_AVX512

#pragma GCC diagnostic pop

#endif

#if defined(__wasm_simd128__)

// Every operation is IEEE's, lane by lane, as Scalar's: min and max are the
// pseudo-minimum and maximum, which are Scalar's comparisons exactly.
struct Simd128 {
  using V = v128_t;
  using N = v128_t;
  static constexpr int width = 2;
  static V load(const double* p) { return wasm_v128_load(p); }
  static void store(double* p, V a) { wasm_v128_store(p, a); }
  static V set1(double a) { return wasm_f64x2_splat(a); }
  static V add(V a, V b) { return wasm_f64x2_add(a, b); }
  static V mul(V a, V b) { return wasm_f64x2_mul(a, b); }
  static V div(V a, V b) { return wasm_f64x2_div(a, b); }
  static V min(V a, V b) { return wasm_f64x2_pmin(a, b); }
  static V max(V a, V b) { return wasm_f64x2_pmax(a, b); }
  static V sqrt(V a) { return wasm_f64x2_sqrt(a); }
  static V as_float(V a) { return wasm_f64x2_promote_low_f32x4(wasm_f32x4_demote_f64x2_zero(a)); }
  // No fused multiply-add: the product is rounded, then the sum.
  static V mul_add(V a, V b, V c) { return add(mul(a, b), c); }
  static V where_equal(V a, V b, V then, V otherwise) {
    return wasm_v128_bitselect(then, otherwise, wasm_f64x2_eq(a, b));
  }
  static V add_bits(V s, std::int64_t k) { return wasm_i64x2_add(s, wasm_i64x2_splat(k)); }
  static V and_bits(V w, std::int64_t mask) { return wasm_v128_and(w, wasm_i64x2_splat(mask)); }
  static N near_none() { return wasm_i32x4_splat(-1); }
  // The low halves of the 64-bit lanes of a and b, side by side.
  static N near2(N acc, V a, V b) {
    return wasm_u32x4_min(acc, wasm_i32x4_shl(wasm_i32x4_shuffle(a, b, 0, 2, 4, 6), 3));
  }
  static bool any_below(N acc, std::uint32_t limit) {
    return wasm_v128_any_true(wasm_u32x4_lt(acc, wasm_u32x4_splat(limit)));
  }
};

#endif

}  // namespace vector_ops
