// Whole pictures (318 x 198 plotted pixels) for a bar of 1,000, in
// WebAssembly: the straightforward per-pixel sum and the page's column
// evaluator, each on the one thread. Prints element steps per second and a
// checksum of the palette indices (the same for both). Then, for bars of
// 8,000 and a million drawn in colours alone, the time a column takes in
// units of 1, 8 and 32 neighbouring columns (a worker's units): what the
// rows' roots cost beside the sums. Run: node potential-bench.js
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "../bench/screen.hpp"
#include "evaluator/column_evaluator.hpp"
#include "evaluator/column_pool.hpp"
#include "field.hpp"

namespace {

constexpr int kColumns = 318, kRows = 198;

template <class Draw>
void measure(const char* name, float l, Draw draw) {
  const double steps = double(kColumns) * kRows * 2.0 * double(l);
  double best = 1e300;
  long sum = 0;
  for (int run = 0; run < 3; ++run) {
    const double t0 = emscripten_get_now();
    sum = draw();
    const double t = (emscripten_get_now() - t0) / 1000.0;
    if (t < best) best = t;
  }
  std::printf("l = %-6g %-22s %8.1f ms  %.3g element steps/s  (indices sum %ld)\n", double(l), name,
              best * 1000.0, steps / best, sum);
}

}  // namespace

int main() {
  const float l = 1000;
  const Scan scan = screen_scan(l);
  const float x0 = scan.x0, y0 = scan.y0;
  const std::vector<float>&xs = scan.xs, &ys = scan.ys;

  measure("straightforward", l, [&] {
    long sum = 0;
    for (float xp : xs)
      for (float yp : ys) sum += cor_do_potencial(potencial(xp, yp, x0, y0, l));
    return sum;
  });
  measure("column evaluator", l, [&] {
    ColumnPool ahead(scan);
    long sum = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const std::int16_t* c = ahead.column(i, std::chrono::milliseconds(0));
      for (int j = 0; j < kRows; ++j) sum += c[j];
    }
    return sum;
  });

  for (const float length : {8000.0f, 1e6f}) {
    const Scan long_bar = screen_scan(length);
    for (const int unit : {1, 8, 32}) {
      ColumnEvaluator evaluator(long_bar);
      evaluator.colours_only();
      std::vector<float> v(std::size_t(unit) * long_bar.rows());
      double best = 1e300;
      for (int run = 0; run < 3; ++run) {
        // The 64 columns at the middle of the screen, over the bar.
        const double t0 = emscripten_get_now();
        for (int first = 127; first < 127 + 64; first += unit)
          evaluator.run(first, unit, 0, evaluator.blocks(), v.data());
        best = std::min(best, (emscripten_get_now() - t0) / 64);
      }
      std::printf("l = %-6g colours alone, units of %2d columns  %6.3f ms a column\n",
                  double(length), unit, best);
    }
  }
}
