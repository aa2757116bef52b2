// Terms whose sums lie at or near a point halfway between two floats, where
// a sum without the division may round the other way from the division's,
// and the kernels held to the division on them lane by lane: shared by the
// desktop's kernel tests (column_test) and the page's (web/kernel_test).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "evaluator/kernels.hpp"

namespace halfway {

// A term q / r added to v as the straightforward sum adds it, and the sum
// without a division before its rounding to float: q * (1 / r) + v rounded
// once (a fused multiply-add), or the product rounded first.
inline double by_division(double q, double r, double v) { return double(float(q / r + v)); }
inline double fused(double q, double r, double v) { return std::fma(q, 1 / r, v); }
inline double unfused(double q, double r, double v) { return q * (1 / r) + v; }
inline double by_reciprocal(double q, double r, double v) { return double(float(fused(q, r, v))); }

struct Term {
  double q, r, v;
};

// The bits of a double, to count units in the last place between two.
inline std::int64_t bits_of(double d) {
  std::int64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}
inline bool same_bits(double a, double b) { return bits_of(a) == bits_of(b); }
// Every digit that tells two doubles apart.
inline std::string digits(double d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", d);
  return text;
}

// Terms whose exact sum q / r + v is a point halfway between two floats, or
// the double next to one, with r a float and v zero or a power of two well
// below the sum: the sums with and without the division then differ by a
// unit in the last place at most, on either side of the halfway point.
inline std::vector<Term> terms_at_halfway_points() {
  std::vector<Term> terms;
  std::uint32_t seed = 2000;
  for (int t = 0; t < 3000; ++t) {
    seed = seed * 1664525u + 1013904223u;
    const float f = std::ldexp(1.0f + float(seed >> 9) * 0x1p-23f, int(seed % 40) - 20);
    const double halfway = double(f) + std::ldexp(1.0, std::ilogb(f) - 24);
    seed = seed * 1664525u + 1013904223u;
    const float r = std::ldexp(1.0f + float(seed >> 9) * 0x1p-23f, int(seed % 20));
    for (double v : {0.0, std::ldexp(1.0, std::ilogb(f) - 3 - int(seed % 8))})
      for (double sum : {std::nextafter(halfway, 0.0), halfway, std::nextafter(halfway, 1e30)}) {
        const double q = (sum - v) * double(r);  // exact: 26 bits times 24
        if (q / double(r) + v == sum) terms.push_back({q, double(r), v});
      }
  }
  return terms;
}

// Terms whose sum without the division (`sum`: fused or unfused) lies 2
// units in the last place from a point halfway between two floats, with the
// sum by the division on the other side of it: so a check for sums near a
// halfway point must look further than one unit. They come where 1 / r is
// rounded by most of half a unit, q / r has a significand near 2 (so that
// unit is nearly one of the sum's), and v is a float whose bits reach below
// the sum's last place.
inline std::vector<Term> terms_two_units_from_halfway_points(double (*sum)(double, double,
                                                                           double) = fused) {
  std::vector<Term> terms;
  std::uint32_t seed = 2000;
  for (int t = 0; t < 100000; ++t) {
    seed = seed * 1664525u + 1013904223u;
    const float f = std::ldexp(1.9375f + float(seed >> 13) * 0x1p-23f, int(seed % 40) - 20);
    const double halfway = double(f) + std::ldexp(1.0, std::ilogb(f) - 24);
    seed = seed * 1664525u + 1013904223u;
    const float r = std::ldexp(1.0f + float(seed >> 9) * 0x1p-23f, int(seed % 20));
    // How far 1 / r is from its double: (1 / r) r - 1, exactly.
    if (std::fabs(std::fma(1 / double(r), double(r), -1.0)) < 0.75 * 0x1p-53) continue;
    seed = seed * 1664525u + 1013904223u;
    const double v =
        std::ldexp(1.0f + float(seed >> 9) * 0x1p-23f, std::ilogb(f) - 30 - int(seed % 4));
    const double q0 = (halfway - v) * double(r);
    for (int k = -3; k <= 3; ++k) {
      const double q = q0 + k * std::ldexp(1.0, std::ilogb(q0) - 52);
      const double s = sum(q, double(r), v);
      if (by_division(q, double(r), v) != double(float(s)) &&
          std::abs(bits_of(s) - bits_of(halfway)) == 2)
        terms.push_back({q, double(r), v});
    }
  }
  return terms;
}

// Each term added by kernel k to one lane of `columns` neighbouring columns
// of eight lanes, every other lane a term far from any halfway point, the
// near lane moving from term to term: the lanes whose sums differ from the
// division's, the first three of them described in `wrong`. The kernels
// sum several neighbouring columns side by side (as many as the vector
// width, then 4, 2 and 1 of those left over; the widest 16 at a time first,
// then 8) and check their nearness to a halfway point pair by pair across
// vectors and columns, and again step by step in a pass summed again, so
// each lane's nearness must be seen where it is.
inline int wrong_lanes(Kernel k, const std::vector<Term>& terms, int columns, std::string& wrong) {
  // Far from a halfway point: a tiny term added to a float.
  const double far_r = 0x1p60, far_v = 0x1p10;
  const std::size_t m = std::size_t(kBlock) * std::size_t(columns);
  std::vector<double> r(m), v(m);
  int count = 0;
  for (std::size_t n = 0; n < terms.size(); ++n) {
    const Term& t = terms[n];
    const std::size_t lane = n % m;
    std::fill(r.begin(), r.end(), far_r);
    std::fill(v.begin(), v.end(), far_v);
    r[lane] = t.r;
    v[lane] = t.v;
    add_term(k, t.q, r.data(), int(m), v.data());
    for (std::size_t i = 0; i < m; ++i) {
      const double want = i == lane ? by_division(t.q, t.r, t.v) : by_division(t.q, far_r, far_v);
      if (!same_bits(v[i], want) && ++count <= 3)
        wrong += "; lane " + std::to_string(i) + " (the near one at " + std::to_string(lane) +
                 "): " + digits(v[i]) + ", not " + digits(want);
    }
  }
  return count;
}

}  // namespace halfway
