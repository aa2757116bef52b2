// The columns for the web page: computed ahead of the scan by the page's
// Web Workers (workers.js), which write each unit's potentials here as it
// comes back; the scan waits for its next column with the page running,
// until the column is there or a key is.
//
// Without workers, on the page's one thread: a group of columns is computed
// when the scan first asks for one of them, on the scan's own thread, asking
// the scan's go_on every few milliseconds of that work (which gives the page
// its turn, and stops the group for a key). A group is as many neighbouring
// columns (up to eight, which share their square roots) as take about a
// tenth of a second, so that a long bar's picture still grows column by
// column.
#include <emscripten.h>

#include <algorithm>
#include <cmath>

#include "evaluator/column_evaluator.hpp"
#include "evaluator/column_pool.hpp"
#include "field.hpp"

namespace {

constexpr std::size_t kMaxGroup = 8;
// Element steps of one group at most, unless one column alone has more.
constexpr double kGroupSteps = 2e7;
// How often the scan's go_on is asked while a group is computed.
constexpr std::chrono::milliseconds kAskEvery{10};

// The page's workers: the picture's job (0: no workers to be had), whether
// its column i is here (1), not yet (0) or never will be (-1), the wait for
// it (1 when it has come or never will, 0 when a key has come first), and
// its end.
EM_JS(int, workers_begin,
      (const float* xs, int columns, const float* ys, int rows, float x0, float y0, float l,
       int colours_only, float* v),
      {
        if (typeof potentialWorkers == "undefined") return 0;
        return potentialWorkers.begin(
            function() { return HEAPF32; }, xs, columns, ys, rows, x0, y0, l, colours_only != 0, v);
      });
EM_JS(int, workers_column, (int job, int i), { return potentialWorkers.column(job, i); });
EM_ASYNC_JS(int, workers_wait, (int job, int i), {
  return await Promise.race([
    potentialWorkers.arrival(job, i).then(function() { return 1; }),
    potentialPage.keyArrives().then(function() { return 0; })
  ]);
});
EM_JS(void, workers_end, (int job), { potentialWorkers.end(job); });

}  // namespace

struct ColumnPool::State {
  State(std::vector<float> xs, std::vector<float> ys, float x0, float y0, float l,
        bool potentials_wanted)
      : xs(std::move(xs)),
        ys(std::move(ys)),
        x0(x0),
        l(l),
        potentials_wanted(potentials_wanted),
        evaluator(this->ys.data(), int(this->ys.size()), y0),
        v(this->xs.size() * this->ys.size()),
        cor(v.size()),
        ready(this->xs.size(), 0) {
    // About 2 l elements for each pixel, half the rows (the rows above and
    // below the axis are summed once).
    const double steps = 2.0 * double(l) * double(this->ys.size()) / 2.0;
    if (steps > 0) group = std::size_t(std::clamp(kGroupSteps / steps, 1.0, double(kMaxGroup)));
    if (!potentials_wanted) evaluator.colours_only();
    job = workers_begin(this->xs.data(), int(this->xs.size()), this->ys.data(),
                        int(this->ys.size()), x0, y0, l, !potentials_wanted, v.data());
  }

  // False when go_on stopped it; the group is then computed afresh when
  // asked for again.
  bool compute_group_of(std::size_t i, GoOn go_on) {
    const std::size_t first = i / group * group, count = std::min(group, xs.size() - first);
    PacedGoOn paced(go_on, kAskEvery);
    float* const out = v.data() + first * ys.size();
    if (!evaluator.run(xs.data() + first, int(count), x0, l, 0, evaluator.blocks(), out,
                       paced.go_on()))
      return false;
    std::int16_t* c = cor.data() + first * ys.size();
    for (std::size_t j = 0; j < count * ys.size(); ++j) c[j] = cor_do_potencial(out[j]);
    std::fill(ready.begin() + std::ptrdiff_t(first), ready.begin() + std::ptrdiff_t(first + count),
              1);
    return true;
  }

  const std::vector<float> xs, ys;
  const float x0, l;
  const bool potentials_wanted;
  ColumnEvaluator evaluator;
  std::vector<float> v;           // xs.size() columns of ys.size() rows
  std::vector<std::int16_t> cor;  // the same, as palette indices
  std::vector<char> ready;
  std::size_t group = kMaxGroup;
  int job = 0;  // of the workers
};

// The threads and the kernel asked for are not the page's: its workers are
// as many as the browser gives it, and its kernel is the only one it has.
ColumnPool::ColumnPool(std::vector<float> xs, std::vector<float> ys, float x0, float y0, float l,
                       bool potentials_wanted, unsigned, Kernel)
    : state_(std::make_unique<State>(std::move(xs), std::move(ys), x0, y0, l, potentials_wanted)) {}

ColumnPool::~ColumnPool() {
  if (state_->job) workers_end(state_->job);
}

// Waits for the workers' column, however long that takes, with the page
// running meanwhile; null when a key comes first (a key wakes the wait, so
// there is no need to come back to poll for one). Without workers (or once
// they have failed) computes the column's group now, unless go_on stops it.
const std::int16_t* ColumnPool::column(std::size_t i, std::chrono::milliseconds, GoOn go_on) {
  State& s = *state_;
  while (!s.ready[i]) {
    const int here = s.job ? workers_column(s.job, int(i)) : -1;
    if (here < 0) {
      if (!s.compute_group_of(i, go_on)) return nullptr;
    } else if (here > 0) {
      const float* v = s.v.data() + i * s.ys.size();
      std::int16_t* c = s.cor.data() + i * s.ys.size();
      for (std::size_t j = 0; j < s.ys.size(); ++j) c[j] = cor_do_potencial(v[j]);
      s.ready[i] = 1;
    } else if (!workers_wait(s.job, int(i))) {
      return nullptr;
    }
  }
  return s.cor.data() + i * s.ys.size();
}

const float* ColumnPool::potentials(std::size_t i) const {
  return state_->potentials_wanted ? state_->v.data() + i * state_->ys.size() : nullptr;
}

unsigned ColumnPool::threads() const { return 0; }
