// The page's kernels, in WebAssembly, run by node: every kernel the page
// has held to the division at and near points halfway between two floats,
// lane by lane of neighbouring columns, and whole pictures against the
// straightforward sum at every pixel, in units of neighbouring columns as
// the page's workers take them. Each failure is a line on standard error,
// and the status is 1.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../bench/screen.hpp"
#include "evaluator/column_evaluator.hpp"
#include "field.hpp"
#include "halfway_terms.hpp"

namespace {

int g_failures = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "kernel_test: %s\n", what.c_str());
  ++g_failures;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Terms at halfway points, and two units from them for a sum without the
// division fused or not.
void halfway_points(const std::vector<Kernel>& kernels) {
  std::vector<halfway::Term> terms = halfway::terms_at_halfway_points();
  for (auto sum : {halfway::fused, halfway::unfused}) {
    const std::vector<halfway::Term> near = halfway::terms_two_units_from_halfway_points(sum);
    if (near.size() < 100)
      fail("only " + std::to_string(near.size()) + " terms two units from a halfway point");
    terms.insert(terms.end(), near.begin(), near.end());
  }
  for (const Kernel k : kernels)
    for (const int columns : {1, 2, 3, 4, 7, 8, 12, 15}) {
      std::string wrong;
      if (const int n = halfway::wrong_lanes(k, terms, columns, wrong))
        fail(kernel_name(k) + ", " + std::to_string(columns) + " columns: " + std::to_string(n) +
             " sums not the division's" + wrong);
    }
}

// Every potential of the screen's picture for a bar of length l, by each
// kernel in units of `unit` columns, against the straightforward sum.
void pictures(const std::vector<Kernel>& kernels) {
  for (const float l : {300.0f, 100.3f, 65.5f, 0.7f, 3000.0f})
    for (const int unit : {16, 5}) {
      const Scan s = screen_scan(l);
      const int columns = int(s.columns()), rows = int(s.rows());
      std::vector<float> want;
      for (float xp : s.xs)
        for (float yp : s.ys) want.push_back(potencial(xp, yp, s.x0, s.y0, l));
      for (const Kernel k : kernels) {
        const ColumnEvaluator evaluator(s, k);
        std::vector<float> v(want.size());
        for (int first = 0; first < columns; first += unit)
          evaluator.run(first, std::min(unit, columns - first), 0, evaluator.blocks(),
                        v.data() + std::size_t(first) * std::size_t(rows));
        int wrong = 0;
        std::string where;
        for (std::size_t p = 0; p < v.size(); ++p)
          if (!same_bits(v[p], want[p]) && ++wrong == 1)
            where = " first at (" + halfway::digits(s.xs[p / s.rows()]) + "," +
                    halfway::digits(s.ys[p % s.rows()]) + "): " + halfway::digits(v[p]) + ", not " +
                    halfway::digits(want[p]);
        if (wrong)
          fail(kernel_name(k) + ", l = " + halfway::digits(l) + ", units of " +
               std::to_string(unit) + ": " + std::to_string(wrong) + " pixels differ," + where);
      }
    }
}

}  // namespace

int main() {
  const std::vector<Kernel> kernels = kernels_here();
  const Kernel best = best_kernel();
  if (best.width != Width::simd128 || !best.reciprocal)
    fail("the page's kernel is " + kernel_name(best) + ", not simd128+reciprocal");
  halfway_points(kernels);
  pictures(kernels);
  std::printf("kernel_test: %zu kernels, %d failures\n", kernels.size(), g_failures);
  return g_failures ? 1 : 0;
}
