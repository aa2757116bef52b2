// Time of the straightforward per-pixel sum over a whole 318 x 198 picture.
#include <benchmark/benchmark.h>

#include "field.hpp"

static void BM_ReferencePicture(benchmark::State& state) {
  const float l = float(state.range(0));
  const float x0 = float(159.0 - double(l) / 2.0), y0 = 99.0f;
  for (auto _ : state) {
    int sum = 0;
    for (int c = 1; c <= 318; ++c)
      for (int yp = 1; yp <= 198; ++yp) sum += cor_do_potencial(potencial(c, yp, x0, y0, l));
    benchmark::DoNotOptimize(sum);
  }
  const double steps = 318.0 * 198.0 * 2.0 * double(l);
  state.counters["element_steps/s"] =
      benchmark::Counter(steps, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReferencePicture)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
