// The columns for the web page, where there is one thread: a group of
// columns is computed when the scan first asks for one of them, on the
// scan's own thread, asking the scan's go_on every few milliseconds of that
// work (which gives the page its turn, and stops the group for a key).
//
// A group is as many neighbouring columns (up to eight, which share their
// square roots) as take about a tenth of a second, so that a long bar's
// picture still grows column by column.
#include <algorithm>
#include <cmath>

#include "column_evaluator.hpp"
#include "column_pool.hpp"
#include "field.hpp"

namespace {

constexpr std::size_t kMaxGroup = 8;
// Element steps of one group at most, unless one column alone has more.
constexpr double kGroupSteps = 2e7;
// How often the scan's go_on is asked while a group is computed.
constexpr std::chrono::milliseconds kAskEvery{10};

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
};

// There are no threads here: the kernel is the only one the page has.
ColumnPool::ColumnPool(std::vector<float> xs, std::vector<float> ys, float x0, float y0, float l,
                       bool potentials_wanted, unsigned, Kernel)
    : state_(std::make_unique<State>(std::move(xs), std::move(ys), x0, y0, l, potentials_wanted)) {}

ColumnPool::~ColumnPool() = default;

// Computes the column's group now when it is not there yet, however long
// that takes, unless go_on stops it.
const std::int16_t* ColumnPool::column(std::size_t i, std::chrono::milliseconds, GoOn go_on) {
  State& s = *state_;
  if (!s.ready[i] && !s.compute_group_of(i, go_on)) return nullptr;
  return s.cor.data() + i * s.ys.size();
}

const float* ColumnPool::potentials(std::size_t i) const {
  return state_->potentials_wanted ? state_->v.data() + i * state_->ys.size() : nullptr;
}

unsigned ColumnPool::threads() const { return 0; }
