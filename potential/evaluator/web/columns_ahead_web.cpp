// The columns ahead of the scan in the web page: computed by the page's Web
// Workers (workers.js), which write each unit's potentials into the
// picture's memory as it comes back. A wait for a column lets the page run
// until the column is there or the wait is over, so that the scan polls the
// page's keys between waits as it does on the desktop.
#include <emscripten.h>

#include "evaluator/columns_ahead.hpp"

namespace {

// The page's workers: the picture's job (0: no workers to be had), whether
// its column i is here (1), not yet (0) or never will be (-1), a wait of at
// most ms milliseconds for it, with the page running, and its end.
EM_JS(int, workers_begin,
      (const float* xs, int columns, const float* ys, int rows, float x0, float y0, float l,
       int colours_only, float* v),
      {
        if (typeof potentialWorkers == "undefined") return 0;
        return potentialWorkers.begin(
            function() { return HEAPF32; }, xs, columns, ys, rows, x0, y0, l, colours_only != 0, v);
      });
EM_JS(int, workers_column, (int job, int i), { return potentialWorkers.column(job, i); });
EM_ASYNC_JS(void, workers_wait, (int job, int i, int ms),
            { await potentialWorkers.arrival(job, i, ms); });
EM_JS(void, workers_end, (int job), { potentialWorkers.end(job); });

class WorkersAhead final : public ColumnsAhead {
 public:
  WorkersAhead(Columns& columns, int job) : columns_(columns), job_(job) {}
  ~WorkersAhead() override { workers_end(job_); }

  // Each column is coloured here, on the page's thread, as it is first
  // found there.
  int wait(std::size_t i, std::chrono::milliseconds wait) override {
    int here = workers_column(job_, int(i));
    if (here == 0) {
      workers_wait(job_, int(i), int(wait.count()));
      here = workers_column(job_, int(i));
    }
    if (here > 0) columns_.colour(i, 1);
    return here;
  }

  // The workers are not the program's threads.
  unsigned threads() const override { return 0; }

 private:
  Columns& columns_;
  const int job_;
};

}  // namespace

// The threads asked for are not the page's: its workers are as many as the
// browser gives it.
std::unique_ptr<ColumnsAhead> ColumnsAhead::start(Columns& columns, unsigned) {
  const Scan& s = columns.scan;
  const int job = workers_begin(s.xs.data(), int(s.columns()), s.ys.data(), int(s.rows()), s.x0,
                                s.y0, s.l, !columns.potentials_wanted, columns.potentials_of(0));
  if (!job) return nullptr;
  return std::make_unique<WorkersAhead>(columns, job);
}
