// The columns for the web page: computed ahead of the scan by the page's
// Web Workers (workers.js), which write each unit's potentials here as it
// comes back; the scan waits for its next column with the page running,
// until the column is there or a key is.
//
// Without workers, on the page's one thread: a group of columns is computed
// when the scan first asks for one of them, on the scan's own thread, and
// the page gets a turn (its events, its painting) every few milliseconds of
// that work, between chunks of elements. A group is as many neighbouring
// columns (up to eight, which share their square roots) as take about a
// tenth of a second, so a key still stops a long bar's drawing soon after
// the column being drawn.
#include <emscripten.h>

#include <algorithm>
#include <cmath>

#include "column.hpp"
#include "columns_ahead.hpp"
#include "field.hpp"

namespace {

constexpr std::size_t kMaxGroup = 8;
// Element steps of one group at most, unless one column alone has more.
constexpr double kGroupSteps = 2e7;
// The page's turn comes at least this often.
constexpr double kSliceMs = 30;

// One turn of the page's event loop (a message to itself, which no timer
// delays).
EM_ASYNC_JS(void, let_the_page_run, (), {
  await new Promise(function(resolve) {
    const channel = new MessageChannel();
    channel.port1.onmessage = function() {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(0);
  });
});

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

struct ColumnsAhead::State {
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

  void compute_group_of(std::size_t i) {
    const std::size_t first = i / group * group, count = std::min(group, xs.size() - first);
    double last_turn = emscripten_get_now();
    const GoOn go_on{[](void* t) {
                       double& last = *static_cast<double*>(t);
                       if (emscripten_get_now() - last >= kSliceMs) {
                         let_the_page_run();
                         last = emscripten_get_now();
                       }
                       return true;
                     },
                     &last_turn};
    float* const out = v.data() + first * ys.size();
    evaluator.run(xs.data() + first, int(count), x0, l, 0, evaluator.blocks(), out, go_on);
    std::int16_t* c = cor.data() + first * ys.size();
    for (std::size_t j = 0; j < count * ys.size(); ++j) c[j] = cor_do_potencial(out[j]);
    std::fill(ready.begin() + std::ptrdiff_t(first), ready.begin() + std::ptrdiff_t(first + count),
              1);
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
ColumnsAhead::ColumnsAhead(std::vector<float> xs, std::vector<float> ys, float x0, float y0,
                           float l, bool potentials_wanted, unsigned, Kernel)
    : state_(std::make_unique<State>(std::move(xs), std::move(ys), x0, y0, l, potentials_wanted)) {}

ColumnsAhead::~ColumnsAhead() {
  if (state_->job) workers_end(state_->job);
}

// Waits for the workers' column, however long that takes, with the page
// running meanwhile; null when a key comes first (a key wakes the wait, so
// there is no need to come back to poll for one). Without workers (or once
// they have failed) computes the column's group now.
const std::int16_t* ColumnsAhead::column(std::size_t i, std::chrono::milliseconds) {
  State& s = *state_;
  while (!s.ready[i]) {
    const int here = s.job ? workers_column(s.job, int(i)) : -1;
    if (here < 0) {
      s.compute_group_of(i);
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

const float* ColumnsAhead::potentials(std::size_t i) const {
  return state_->potentials_wanted ? state_->v.data() + i * state_->ys.size() : nullptr;
}

unsigned ColumnsAhead::threads() const { return 0; }
