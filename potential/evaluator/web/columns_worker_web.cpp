// The evaluator inside one of the page's Web Workers (workers.js starts
// them): a module of its own, with nothing of the page and no Asyncify,
// that sums the units of neighbouring columns the page hands it, one unit
// at a time, for one picture at a time. Each worker has its own instance,
// and so its own memory; the page writes the picture's columns and rows
// into the room given here and copies the potentials out.
#include <emscripten.h>

#include <memory>
#include <vector>

#include "evaluator/column_evaluator.hpp"

namespace {

struct Picture {
  explicit Picture(Scan scan) : scan(std::move(scan)), evaluator(this->scan) {}
  const Scan scan;
  ColumnEvaluator evaluator;
  std::vector<float> v;  // the last unit's potentials
};

std::vector<float> g_room;
std::unique_ptr<Picture> g_picture;

}  // namespace

// Room for n floats: the picture's columns, then its rows.
extern "C" EMSCRIPTEN_KEEPALIVE float* worker_room(int n) {
  g_room.assign(std::size_t(n > 0 ? n : 0), 0.0f);
  return g_room.data();
}

// The picture whose columns come next: the first `columns` floats of the
// room are its columns' x, the `rows` after them its rows' y. Colours only:
// as ColumnEvaluator::colours_only.
extern "C" EMSCRIPTEN_KEEPALIVE void worker_picture(int columns, int rows, float x0, float y0,
                                                    float l, int colours_only) {
  g_picture.reset();
  Scan scan;
  scan.xs.assign(g_room.begin(), g_room.begin() + columns);
  scan.ys.assign(g_room.begin() + columns, g_room.begin() + columns + rows);
  scan.x0 = x0;
  scan.y0 = y0;
  scan.l = l;
  g_picture = std::make_unique<Picture>(std::move(scan));
  if (colours_only) g_picture->evaluator.colours_only();
}

// The potentials of the picture's columns first to first + count - 1,
// column by column, each of its rows in order; valid until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const float* worker_columns(int first, int count) {
  Picture& p = *g_picture;
  p.v.assign(std::size_t(count) * p.scan.rows(), 0.0f);
  p.evaluator.run(first, count, 0, p.evaluator.blocks(), p.v.data());
  return p.v.data();
}
