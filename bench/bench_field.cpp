// Whole pictures (the 318 x 198 plotted pixels of the 320 x 200 screen):
// the straightforward per-pixel sum against the column evaluator.
#include <benchmark/benchmark.h>

#include <vector>

#include "column.hpp"
#include "field.hpp"

namespace {

constexpr int kColumns = 318, kRows = 198;

void count_steps(benchmark::State& state, float l) {
  const double steps = double(kColumns) * kRows * 2.0 * double(l);
  state.counters["element_steps/s"] =
      benchmark::Counter(steps, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Reference(benchmark::State& state) {
  const float l = float(state.range(0));
  const float x0 = float(159.0 - double(l) / 2.0), y0 = 99.0f;
  for (auto _ : state) {
    int sum = 0;
    for (int c = 1; c <= kColumns; ++c)
      for (int yp = 1; yp <= kRows; ++yp) sum += cor_do_potencial(potencial(c, yp, x0, y0, l));
    benchmark::DoNotOptimize(sum);
  }
  count_steps(state, l);
}

void BM_ColumnsOneThread(benchmark::State& state) {
  const float l = float(state.range(0));
  const float x0 = float(159.0 - double(l) / 2.0), y0 = 99.0f;
  std::vector<float> yp(kRows);
  for (int i = 0; i < kRows; ++i) yp[std::size_t(i)] = float(i + 1);
  std::vector<float> v(kRows);
  for (auto _ : state) {
    for (int c = 1; c <= kColumns; ++c)
      potenciais_da_coluna(float(c), yp.data(), kRows, x0, y0, l, v.data());
    benchmark::DoNotOptimize(v.data());
  }
  count_steps(state, l);
}

}  // namespace

BENCHMARK(BM_Reference)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnsOneThread)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
