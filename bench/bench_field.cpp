// Whole pictures (the 318 x 198 plotted pixels of the 320 x 200 screen) for
// bars of 100, 1,000 and 10,000: the straightforward per-pixel sum on one
// thread, and the program's evaluator (columns ahead, every potential)
// summing each term with the division and without it, on one thread and on
// every core this process may run on. Prints element steps per second, the
// threads used and the chunks summed again per picture, and at the end the
// speed of each against the reference. Then, for a bar of 8,000, against the
// straightforward sum of that picture: its first picture in a fresh
// process, colours alone and with every potential, and the whole program,
// started afresh for each run, drawing it into a PNG (no view); the whole
// program for a bar of 300 (its fixed costs), with the CSV, and for a bar of
// a million (past the table of roots); and a picture's every potential on
// one core from the evaluator's own roots.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "evaluator/column_evaluator.hpp"
#include "evaluator/column_pool.hpp"
#include "field.hpp"
#include "screen.hpp"

namespace {

constexpr int kColumns = 318, kRows = 198;

struct Picture {
  explicit Picture(float l) : scan(screen_scan(l)) {}
  Scan scan;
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
    for (float xp : p.scan.xs)
      for (float yp : p.scan.ys)
        sum += cor_do_potencial(potencial(xp, yp, p.scan.x0, p.scan.y0, p.scan.l));
    benchmark::DoNotOptimize(sum);
  }
  count_steps(state, p.scan.l);
}

// The whole picture, column by column as the scan takes it; threads 0 is
// every core.
void picture(benchmark::State& state, bool reciprocal, unsigned threads) {
  const Picture p(float(state.range(0)));
  Kernel k = best_kernel();
  if (!reciprocal) k.reciprocal = false;
  unsigned used = 0;
  const std::uint64_t redone = chunks_redone();
  for (auto _ : state) {
    ColumnPool ahead(p.scan, true, threads, k);
    for (std::size_t i = 0; i < p.scan.xs.size(); ++i)
      benchmark::DoNotOptimize(ahead.column(i, std::chrono::hours(1)));
    used = ahead.threads();
  }
  count_steps(state, p.scan.l);
  state.counters["threads"] = double(used);
  state.counters["redone"] =
      benchmark::Counter(double(chunks_redone() - redone), benchmark::Counter::kAvgIterations);
  state.SetLabel(kernel_name(k));
}

void BM_DivisionOneCore(benchmark::State& state) { picture(state, false, 1); }
void BM_DivisionAllCores(benchmark::State& state) { picture(state, false, 0); }
void BM_WithoutDivisionOneCore(benchmark::State& state) { picture(state, true, 1); }
void BM_WithoutDivisionAllCores(benchmark::State& state) { picture(state, true, 0); }

// Starts a program with the words given, its input from /dev/null and its
// output into `out` (or /dev/null); true when it ran to its end, with 0.
bool run(std::vector<std::string> words, int out = -1) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&files, out, 1);
  else
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int status = 0;
  const bool ran = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0 &&
                   waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&files);
  return ran;
}

// The program from its start to its end: `potential L --view=none -o FILE`
// (or --csv=FILE), its dialogue going to /dev/null.
void whole_program(benchmark::State& state, const char* option) {
  char folder[] = "/tmp/potential-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no folder for the picture");
    return;
  }
  const std::string file = std::string(folder) + "/bench";
  for (auto _ : state) {
    if (!run({POTENTIAL_PROGRAM, std::to_string(state.range(0)), "--view=none", option + file})) {
      state.SkipWithError("the program did not run to its end");
      break;
    }
  }
  unlink(file.c_str());
  rmdir(folder);
  count_steps(state, float(state.range(0)));
}
void BM_WholeProgram(benchmark::State& state) { whole_program(state, "--png="); }
void BM_WholeProgramCsv(benchmark::State& state) { whole_program(state, "--csv="); }

// Every potential of a picture on one core from the evaluator's own roots,
// as for a bar too long for the table of roots (and in the page, which keeps
// none): the distances along the bar written chunk by chunk.
void BM_OwnRootsOneCore(benchmark::State& state) {
  const Picture p(float(state.range(0)));
  std::vector<float> v(p.scan.columns() * p.scan.rows());
  for (auto _ : state) benchmark::DoNotOptimize(column_potentials(p.scan, v.data()));
  count_steps(state, p.scan.l);
}

// One picture as the program draws it, in a process of its own: the pool
// of threads started and the table of roots touched for the first time;
// its colours alone, as the program draws it by default, or with every
// potential (every sum over all the elements), as for --compare and --csv.
// `bench_field --first-picture=L` (or --first-picture-every-sum=L)
// computes it and prints its milliseconds.
constexpr const char* kFirstPicture = "--first-picture=";
constexpr const char* kFirstPictureEverySum = "--first-picture-every-sum=";

double first_picture(float l, bool potentials) {
  const Picture p(l);
  const auto start = std::chrono::steady_clock::now();
  {
    ColumnPool ahead(p.scan, potentials);
    for (std::size_t i = 0; i < p.scan.xs.size(); ++i) ahead.column(i, std::chrono::hours(1));
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void first_picture(benchmark::State& state, const char* flag) {
  for (auto _ : state) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    const bool ran = run({"/proc/self/exe", flag + std::to_string(state.range(0))}, pipe_ends[1]);
    close(pipe_ends[1]);
    char text[64] = {};
    const ssize_t n = read(pipe_ends[0], text, sizeof text - 1);
    close(pipe_ends[0]);
    if (!ran || n <= 0) {
      state.SkipWithError("the picture's process did not run to its end");
      break;
    }
    state.SetIterationTime(std::strtod(text, nullptr) / 1e3);
  }
  count_steps(state, float(state.range(0)));
}
void BM_FirstPicture(benchmark::State& state) { first_picture(state, kFirstPicture); }
void BM_FirstPictureEverySum(benchmark::State& state) {
  first_picture(state, kFirstPictureEverySum);
}

#define LENGTHS(b) \
  BENCHMARK(b)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()
LENGTHS(BM_Reference);
LENGTHS(BM_DivisionOneCore);
LENGTHS(BM_WithoutDivisionOneCore);
LENGTHS(BM_DivisionAllCores);
LENGTHS(BM_WithoutDivisionAllCores);
BENCHMARK(BM_Reference)->Arg(8000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstPicture)
    ->Arg(8000)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_FirstPictureEverySum)
    ->Arg(8000)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_WholeProgram)->Arg(8000)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
// The fixed costs of a short bar's picture, the CSV, and a bar past the
// table's size.
BENCHMARK(BM_WholeProgram)->Arg(300)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeProgramCsv)
    ->Arg(300)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WholeProgram)
    ->Arg(1000000)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OwnRootsOneCore)
    ->Arg(100000)
    ->Iterations(3)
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
    for (const auto& [length, by_name] : seconds_) {
      const auto ref = by_name.find("BM_Reference");
      if (ref == by_name.end()) continue;
      if (!by_name.contains("BM_FirstPicture") && !by_name.contains("BM_WholeProgram")) continue;
      std::printf("\nThe straightforward sum of the picture, l = %s: %.0f ms\n", length.c_str(),
                  ref->second);
      for (const auto& [name, what] :
           {std::pair{"BM_FirstPicture", "its colours alone"},
            std::pair{"BM_FirstPictureEverySum", "with every potential"}})
        if (const auto first = by_name.find(name); first != by_name.end())
          std::printf("The first picture of a process, %s: %.1f ms, %.0fx\n", what, first->second,
                      ref->second / first->second);
      if (const auto whole = by_name.find("BM_WholeProgram"); whole != by_name.end())
        std::printf("The whole program, from start to end: %.1f ms, %.0fx\n", whole->second,
                    ref->second / whole->second);
    }
    std::printf("\nWithout the division against with it:\n");
    for (const auto& [length, by_name] : seconds_) {
      std::string line;
      for (const char* cores : {"OneCore", "AllCores"}) {
        const auto d = by_name.find(std::string("BM_Division") + cores);
        const auto w = by_name.find(std::string("BM_WithoutDivision") + cores);
        char ratio[64];
        if (d != by_name.end() && w != by_name.end()) {
          std::snprintf(ratio, sizeof ratio, "  %s %.2fx", cores, d->second / w->second);
          line += ratio;
        }
      }
      if (!line.empty()) std::printf("  l = %-6s%s\n", length.c_str(), line.c_str());
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> seconds_;  // in each run's own unit, ms
};

// Chunks that the sum without the division had to sum again, for whole
// pictures of a few lengths.
void print_redone() {
  std::printf("\nPasses summed again step by step, per picture (%s):\n",
              kernel_name(best_kernel()).c_str());
  for (float l : {77.0f, 1000.0f, 8000.0f}) {
    const Picture p(l);
    const std::uint64_t before = chunks_redone();
    {
      ColumnPool ahead(p.scan);
      for (std::size_t i = 0; i < p.scan.xs.size(); ++i) ahead.column(i, std::chrono::hours(1));
    }
    std::printf("  l = %-6g %llu\n", double(l),
                static_cast<unsigned long long>(chunks_redone() - before));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* flag : {kFirstPicture, kFirstPictureEverySum})
    if (argc == 2 && std::string(argv[1]).starts_with(flag)) {
      std::printf("%.3f\n", first_picture(std::strtof(argv[1] + std::strlen(flag), nullptr),
                                          flag == kFirstPictureEverySum));
      return 0;
    }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_redone();
}
