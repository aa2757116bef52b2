// Whole pictures (the 318 x 198 plotted pixels of the 320 x 200 screen) for
// bars of 100, 1,000 and 10,000: the straightforward per-pixel sum on one
// thread, the column evaluator on one thread, and the program's evaluator
// (columns ahead on every core). Prints element steps per second, and at the
// end the speed of each against the reference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "column.hpp"
#include "columns_ahead.hpp"
#include "field.hpp"

namespace {

constexpr int kColumns = 318, kRows = 198;

struct Picture {
  explicit Picture(float l) : l(l), x0(x0_da_barra(319, l)) {
    for (int i = 1; i <= kColumns; ++i) xs.push_back(float(i));
    for (int i = 1; i <= kRows; ++i) ys.push_back(float(i));
  }
  float l, x0, y0 = y0_da_barra(199);
  std::vector<float> xs, ys;
};

void count_steps(benchmark::State& state, float l) {
  // The design's count: 2 l elements for each of the 318 x 198 pixels.
  const double steps = double(kColumns) * kRows * 2.0 * double(l);
  state.counters["element_steps/s"] =
      benchmark::Counter(steps, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Reference(benchmark::State& state) {
  const Picture p(float(state.range(0)));
  for (auto _ : state) {
    int sum = 0;
    for (float xp : p.xs)
      for (float yp : p.ys) sum += cor_do_potencial(potencial(xp, yp, p.x0, p.y0, p.l));
    benchmark::DoNotOptimize(sum);
  }
  count_steps(state, p.l);
}

void BM_FastOneCore(benchmark::State& state) {
  const Picture p(float(state.range(0)));
  for (auto _ : state) {
    ColumnsAhead ahead(p.xs, p.ys, p.x0, p.y0, p.l, 1);
    for (std::size_t i = 0; i < p.xs.size(); ++i)
      benchmark::DoNotOptimize(ahead.column(i, std::chrono::hours(1)));
  }
  count_steps(state, p.l);
}

void BM_FastAllCores(benchmark::State& state) {
  const Picture p(float(state.range(0)));
  for (auto _ : state) {
    ColumnsAhead ahead(p.xs, p.ys, p.x0, p.y0, p.l);
    for (std::size_t i = 0; i < p.xs.size(); ++i)
      benchmark::DoNotOptimize(ahead.column(i, std::chrono::hours(1)));
  }
  count_steps(state, p.l);
  state.counters["threads"] = double(std::thread::hardware_concurrency());
}

BENCHMARK(BM_Reference)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FastOneCore)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FastAllCores)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The console report, then the ratios to the reference, length by length.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // With --benchmark_repetitions, the median stands for the runs.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      seconds_[r.run_name.args][r.run_name.function_name] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nSpeed against the reference (same picture, same bits):\n");
    for (const auto& [length, by_name] : seconds_) {
      const auto ref = by_name.find("BM_Reference");
      if (ref == by_name.end()) continue;
      std::printf("  l = %-6s", length.c_str());
      for (const auto& [name, t] : by_name)
        if (name != "BM_Reference") std::printf("  %s %.1fx", name.c_str() + 3, ref->second / t);
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
