// Saving the picture as the program saves it: the screen of a bar (318 x 198
// plotted pixels of 320 x 200) encoded as an indexed PNG, written beside its
// target, made to last (fsync) and renamed over it; and the same PNG into
// /dev/null, where nothing is made to last, for its encoding alone. Prints
// the file's size too.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "field.hpp"
#include "platform.hpp"

namespace {

// The screen as the program draws it for a bar of length l.
const cg::Screen& screen_of(float l) {
  static cg::Screen screen;
  static float drawn = -1;
  if (drawn != l) {
    screen.clear();
    const float x0 = bar_x0(319, l), y0 = bar_y0(199);
    for (int x = 1; x < 319; ++x)
      for (int y = 1; y < 199; ++y)
        screen.put(x, 199 - y, cor_do_potencial(potencial(float(x), float(y), x0, y0, l)));
    drawn = l;
  }
  return screen;
}

void save(benchmark::State& state, const std::string& path) {
  const cg::Screen& screen = screen_of(float(state.range(0)));
  std::string why;
  for (auto _ : state) {
    if (!cg::save_png(screen, cg::vga_palette(), path.c_str(), &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
  }
}

void BM_SavePicture(benchmark::State& state) {
  char folder[] = "/tmp/potential-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no folder for the picture");
    return;
  }
  const std::string png = std::string(folder) + "/bench.png";
  save(state, png);
  struct stat st {};
  if (stat(png.c_str(), &st) == 0) state.counters["bytes"] = double(st.st_size);
  unlink(png.c_str());
  rmdir(folder);
}

void BM_EncodePicture(benchmark::State& state) { save(state, "/dev/null"); }

BENCHMARK(BM_SavePicture)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodePicture)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
