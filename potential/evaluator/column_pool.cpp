#include "column_pool.hpp"

#include <algorithm>
#include <vector>

#include "columns_ahead.hpp"
#include "field.hpp"

namespace {

// Columns of a group that the scan's own thread computes at once (as many
// neighbouring columns, which share their square roots, as take about a
// tenth of a second, up to eight), so that a long bar's picture still grows
// column by column; and how often the caller's go_on is asked meanwhile.
// The first group's size is guessed from its element steps; a group of
// colours alone mostly stops early, so a group that took less than half
// the time has a group twice its size after it.
constexpr std::size_t kMostHere = 8;
constexpr double kStepsHere = 2e7;  // element steps of a group, unless one column has more
constexpr std::chrono::milliseconds kGroupTime{100};
constexpr std::chrono::milliseconds kAskEvery{10};

}  // namespace

Columns::Columns(const Scan& scan, bool potentials_wanted, Kernel kernel)
    : scan(scan),
      potentials_wanted(potentials_wanted),
      evaluator(scan, kernel),
      rows(scan.rows()),
      v(new float[scan.columns() * scan.rows()]),
      cor(new std::int16_t[scan.columns() * scan.rows()]) {
  if (!potentials_wanted) evaluator.colours_only();
}

void Columns::colour(std::size_t first, std::size_t count) {
  const float* const from = potentials_of(first);
  std::int16_t* const to = cor.get() + first * rows;
  for (std::size_t j = 0; j < count * rows; ++j) to[j] = cor_do_potencial(from[j]);
}

struct ColumnPool::State {
  State(const Scan& scan, bool potentials_wanted, Kernel kernel)
      : columns(scan, potentials_wanted, kernel), ready(scan.columns(), 0) {
    // About 2 l elements for each pixel, half the rows (the rows above and
    // below the axis are summed once).
    const double steps = 2.0 * double(scan.l) * double(scan.rows()) / 2.0;
    if (steps > 0) here = std::size_t(std::clamp(kStepsHere / steps, 1.0, double(kMostHere)));
  }

  // The group of columns from column i on, on this thread, asking go_on
  // meanwhile; false when go_on stopped it (it is then computed afresh when
  // asked for again).
  bool compute_here(std::size_t i, GoOn go_on) {
    const std::size_t count = std::min(here, columns.scan.columns() - i);
    PacedGoOn paced(go_on, kAskEvery);
    const auto start = std::chrono::steady_clock::now();
    if (!columns.evaluator.run(int(i), int(count), 0, columns.evaluator.blocks(),
                               columns.potentials_of(i), paced.go_on()))
      return false;
    if (count == here && std::chrono::steady_clock::now() - start < kGroupTime / 2)
      here = std::min(2 * here, kMostHere);
    columns.colour(i, count);
    std::fill(ready.begin() + std::ptrdiff_t(i), ready.begin() + std::ptrdiff_t(i + count), 1);
    return true;
  }

  Columns columns;
  std::vector<char> ready;  // the columns the scan may be handed
  std::size_t here = kMostHere;
  std::unique_ptr<ColumnsAhead> ahead;  // destroyed first: it computes into columns
};

ColumnPool::ColumnPool(const Scan& scan, bool potentials_wanted, unsigned threads, Kernel kernel)
    : state_(std::make_unique<State>(scan, potentials_wanted, kernel)) {
  state_->ahead = ColumnsAhead::start(state_->columns, threads);
}

ColumnPool::~ColumnPool() = default;

const std::int16_t* ColumnPool::column(std::size_t i, std::chrono::milliseconds wait, GoOn go_on) {
  State& s = *state_;
  while (!s.ready[i]) {
    const int done = s.ahead ? s.ahead->wait(i, wait) : -1;
    if (done > 0)
      s.ready[i] = 1;
    else if (done == 0 || !s.compute_here(i, go_on))
      return nullptr;
  }
  return s.columns.cor.get() + i * s.columns.rows;
}

std::shared_ptr<const float[]> ColumnPool::potentials() const {
  if (!state_->columns.potentials_wanted) return nullptr;
  return state_->columns.v;
}

unsigned ColumnPool::threads() const { return state_->ahead ? state_->ahead->threads() : 0; }
