// The numerics beside the picture, on the program's 320 x 200 screen: the
// convergence table (both rules at five element lengths, about 124 l terms a
// pixel), the program's sums in double that split the comparison's error, the
// exact potentials; and the whole program for a bar of 300 with --compare
// against the same run without it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "evaluator/double_sums.hpp"
#include "field.hpp"
#include "numerics.hpp"
#include "screen.hpp"

extern char** environ;

namespace {

struct Screen {
  Scan scan;
  numerics::Drawn d;
  explicit Screen(float l) : scan(screen_scan(l)), d{&scan, scan.columns(), nullptr} {}
  Screen(const Screen&) = delete;
};

void BM_Convergence(benchmark::State& state) {
  const Screen s(float(state.range(0)));
  const std::vector<double> exact = exact_potentials(s.scan, s.scan.columns());
  double terms = 0;
  for (auto _ : state) {
    int rows = 0;
    numerics::convergence(s.d, exact.data(), [&](const numerics::ConvergenceRow&) { ++rows; });
    benchmark::DoNotOptimize(rows);
  }
  for (double dl : numerics::kLengths) terms += 2 * std::ceil(double(state.range(0)) / dl);
  terms *= double(numerics::compared_pixels(s.d, exact.data()));
  state.counters["terms"] = terms;
  state.counters["terms/s"] =
      benchmark::Counter(terms, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Convergence)->Arg(300)->Arg(8000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SumsInDouble(benchmark::State& state) {
  const Screen s(float(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(sums_in_double(s.scan, s.scan.columns()));
}
BENCHMARK(BM_SumsInDouble)->Arg(300)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Exact(benchmark::State& state) {
  const Screen s(300);
  for (auto _ : state) benchmark::DoNotOptimize(exact_potentials(s.scan, s.scan.columns()));
}
BENCHMARK(BM_Exact)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole program, started afresh: a bar of 300 into a PNG with no view,
// with --compare (arg 1) and without it (arg 0).
void BM_WholeProgram300(benchmark::State& state) {
  const std::string png = "/tmp/bench_numerics." + std::to_string(getpid()) + ".png";
  std::vector<std::string> args = {POTENTIAL_PROGRAM, "--view=none", "-o", png, "300"};
  if (state.range(0)) args.insert(args.begin() + 1, "--compare");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("the program would not start");
      break;
    }
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::remove(png.c_str());
}
BENCHMARK(BM_WholeProgram300)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
