#include "double_sums.hpp"

#include <algorithm>
#include <cmath>

#include "field.hpp"
#include "lanes.hpp"
#include "thread_pool.hpp"

namespace {

double K() { return double(model::ce) * double(model::k); }

bool columns_one_apart(const Scan& scan, std::size_t columns) {
  for (std::size_t i = 0; i < columns; ++i)
    if (double(scan.xs[i]) != double(scan.xs[0]) + double(i)) return false;
  return true;
}

// The elements of a sum: n of them; on a grid, element i at a + h i with
// charge factor b + h i, h = 1 / S for a whole S; otherwise at the positions
// listed, with charge factors x - x0.
struct Elements {
  std::size_t n = 0;
  bool grid = true;
  double a = 0, b = 0, h = 0.5;
  long S = 2;
  const std::vector<float>* x = nullptr;
  double x0 = 0;
};

// Kept by a thread from one unit to the next.
thread_local Scratch t_acc, t_table;

// The sums of every column (at xs) and lane, [column][lane], each lane's in
// the order of its elements; empty when stopped.
std::vector<double> sums(const Scan& scan, std::size_t columns, const Lanes& L, const Elements& e,
                         unsigned threads, const std::atomic<bool>* stop, Kernel kernel,
                         const std::function<void(double)>& progress = {}) {
  const Kernels ks = kernels_of(kernels_of(kernel) ? kernel : best_kernel());
  const std::size_t lanes = L.d2.size(), C = columns;
  std::vector<double> out(C * lanes, 0.0);
  if (C == 0 || lanes == 0 || e.n == 0) return out;
  // On the grid, with the columns one apart, column c meets at element i
  // the distance that column 0 meets at element i - S c: the reciprocals of
  // the roots are computed once for all the unit's columns.
  const bool table = e.grid && columns_one_apart(scan, columns);
  constexpr std::size_t kGroup = 64;  // columns of a unit
  // Columns the kernels sum side by side: kTableColumns, or four for the
  // direct sums; a unit's columns padded to a multiple of both.
  constexpr std::size_t kSide = kTableColumns, kDirectSide = 4;
  const std::size_t chunk = table ? 4096 : 512;  // elements at a time
  const std::size_t groups = (C + kGroup - 1) / kGroup;
  std::atomic<bool> stopped{false};
  std::atomic<std::size_t> done{0};
  const std::size_t units = std::size_t(L.blocks()) * groups;
  const double work = double(C) * double(lanes) * double(e.n) * (table ? 0.12 : 1.5);
  share(units, threads_for(work, threads), [&](std::size_t unit) {
    const std::size_t block = unit / groups, c0 = unit % groups * kGroup;
    const std::size_t c1 = std::min(C, c0 + kGroup), padded = (c1 - c0 + kSide - 1) / kSide * kSide;
    alignas(64) double d2[kBlock];
    std::copy_n(L.d2.begin() + std::ptrdiff_t(block * kBlock), kBlock, d2);
    double* const acc = t_acc.get(padded * kBlock);
    std::fill(acc, acc + padded * kBlock, 0.0);
    std::vector<double> x, q;
    for (std::size_t i0 = 0; i0 < e.n; i0 += chunk) {
      if (stop && stop->load(std::memory_order_relaxed)) {
        stopped = true;
        return;
      }
      const std::size_t count = std::min(chunk, e.n - i0);
      if (table) {
        // Column c meets at element i the distance of index m = i - S c.
        const long last_column = long(c0 + padded - 1);
        const long m_lo = long(i0) - e.S * last_column;
        const long m_hi = long(i0 + count - 1) - e.S * long(c0);
        double* const t = t_table.get(std::size_t(m_hi - m_lo + 1) * kBlock);
        ks.reciprocal_roots(double(scan.xs[0]) - e.a, e.h, m_lo, m_hi - m_lo + 1, d2, t);
        for (std::size_t c = c0; c < c0 + padded; c += kSide) {
          const long m = long(i0) - e.S * long(c);
          ks.table_sums(t + std::size_t(m - m_lo) * kBlock, e.S, long(i0), long(count), e.b, e.h,
                        acc + (c - c0) * kBlock);
        }
      } else {
        x.resize(count);
        q.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
          x[i] = e.x ? double((*e.x)[i0 + i]) : e.a + e.h * double(i0 + i);
          q[i] = e.x ? x[i] - e.x0 : e.b + e.h * double(i0 + i);
        }
        for (std::size_t c = c0; c < c0 + padded; c += kDirectSide) {
          double xp[kDirectSide];
          for (std::size_t k = 0; k < kDirectSide; ++k)
            xp[k] = double(scan.xs[std::min(C - 1, c + k)]);
          ks.direct_sums(xp, x.data(), q.data(), long(count), d2, acc + (c - c0) * kBlock);
        }
      }
    }
    for (std::size_t c = c0; c < c1; ++c)
      std::copy_n(acc + (c - c0) * kBlock, kBlock,
                  out.begin() + std::ptrdiff_t(c * lanes + block * kBlock));
    if (progress) progress(double(done.fetch_add(1) + 1) / double(units));
  });
  if (stopped) return {};
  return out;
}

// The sums of the lanes, times `factor`, as potentials of the pixels (0 on
// the bar itself, where an element may sit on the field point).
std::vector<double> per_pixel(const Scan& scan, std::size_t columns, const Lanes& L,
                              const std::vector<double>& s, double factor) {
  const std::size_t rows = scan.rows(), lanes = L.d2.size();
  std::vector<double> v(columns * rows, 0.0);
  for (std::size_t i = 0; i < columns; ++i)
    for (std::size_t j = 0; j < rows; ++j)
      if (!on_the_bar(scan.xs[i], scan.ys[j], scan.x0, scan.y0, scan.l))
        v[i * rows + j] = factor * s[i * lanes + std::size_t(L.of_row[j])];
  return v;
}

}  // namespace

std::vector<double> exact_potentials(const Scan& scan, std::size_t columns, unsigned threads) {
  // Rows at equal distances from the bar's axis have the same exact
  // potentials, to the bit: each distance's from one of its rows.
  const Lanes L(scan.ys, scan.y0, false);
  const std::size_t rows = scan.rows();
  // The distinct distances, without the padding.
  std::size_t lanes = 0;
  for (int lane : L.of_row) lanes = std::max(lanes, std::size_t(lane + 1));
  std::vector<float> lane_y(lanes);
  for (std::size_t j = 0; j < rows; ++j)
    if (L.of_row[j] >= 0) lane_y[std::size_t(L.of_row[j])] = scan.ys[j];
  std::vector<double> e(columns * rows);
  constexpr std::size_t kGroup = 8;
  const std::size_t groups = (columns + kGroup - 1) / kGroup;
  share(groups, threads_for(double(columns) * double(lanes + 1) * 15, threads), [&](std::size_t g) {
    std::vector<double> by_lane(lanes);
    for (std::size_t i = g * kGroup; i < std::min(columns, (g + 1) * kGroup); ++i) {
      for (std::size_t k = 0; k < lanes; ++k)
        by_lane[k] = exact_potential(scan.xs[i], lane_y[k], scan.x0, scan.y0, scan.l);
      for (std::size_t j = 0; j < rows; ++j)
        e[i * rows + j] = L.of_row[j] >= 0
                              ? by_lane[std::size_t(L.of_row[j])]
                              : exact_potential(scan.xs[i], scan.ys[j], scan.x0, scan.y0, scan.l);
    }
  });
  return e;
}

std::vector<double> sums_in_double(const Scan& scan, std::size_t columns, unsigned threads,
                                   Kernel kernel) {
  // The program's positions: on the grid x0 + n dl while each step is exact
  // (then the roots are shared by all columns), else as listed.
  Elements e;
  e.a = scan.x0;
  e.x0 = scan.x0;
  std::vector<float> positions;
  for (const Element element : BarElements(scan.x0, scan.l)) {
    if (e.grid && !element.on_step()) {
      e.grid = false;
      for (std::size_t n = 0; n < element.n; ++n)
        positions.push_back(float(double(scan.x0) + double(model::dl) * double(n)));
    }
    if (!e.grid) positions.push_back(element.x);
    ++e.n;
  }
  if (!e.grid) e.x = &positions;
  const Lanes L(scan.ys, scan.y0);
  return per_pixel(scan, columns, L, sums(scan, columns, L, e, threads, nullptr, kernel),
                   double(model::k) * double(model::ce) * double(model::dl));
}

namespace {

// The elements of the bar cut into lengths dl, from the first-th, `count` of
// them: element i at x0 + (i + shift) dl with charge factor (i + shift) dl.
// Every position and factor is a multiple of dl from a float: exact in
// double, whichever element the elements start from.
Elements rule_elements(const Scan& scan, double dl, double shift, double first, double count) {
  Elements e;
  e.n = std::size_t(count);
  e.h = dl;
  e.b = (shift + first) * dl;
  e.a = double(scan.x0) + e.b;
  e.S = std::lround(1 / dl);
  e.grid = double(e.S) * dl == 1.0;
  return e;
}

// The bar's count of elements of length dl, as a double first (a size_t
// holds it only below 2^64); none past 2^53.
double rule_elements_count(const Scan& scan, double dl) {
  const double n = scan.l > 0 ? std::ceil(double(scan.l) / dl) : 0;
  return n < 0x1p53 ? n : NAN;
}

void add_to(std::vector<double>& sums, const std::vector<double>& more) {
  for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += more[i];
}

}  // namespace

std::vector<double> rule_sums(const Scan& scan, std::size_t columns, double dl, double shift,
                              unsigned threads, const std::atomic<bool>* stop, Kernel kernel,
                              const std::function<void(double)>& progress) {
  const double n = rule_elements_count(scan, dl);
  if (std::isnan(n)) return {};
  const Elements e = rule_elements(scan, dl, shift, 0, n);
  const Lanes L(scan.ys, scan.y0);
  const std::vector<double> s = sums(scan, columns, L, e, threads, stop, kernel, progress);
  if (s.empty() && columns && e.n && !L.d2.empty()) return {};
  return per_pixel(scan, columns, L, s, K() * dl);
}

bool halving_rule_sums(const Scan& scan, std::size_t columns, double dl, std::size_t lengths,
                       const std::function<void(double, double, const std::vector<double>&)>& row,
                       unsigned threads, const std::atomic<bool>* stop, Kernel kernel,
                       const std::function<void(double)>& progress) {
  std::vector<double> n;  // the elements at each length, while they can be counted
  double all = 0;
  for (std::size_t k = 0; k < lengths; ++k) {
    const double count = rule_elements_count(scan, std::ldexp(dl, -int(k)));
    if (std::isnan(count)) break;
    n.push_back(count);
    all += count;
  }
  lengths = n.size();
  if (lengths) all += n[0];
  const Lanes L(scan.ys, scan.y0);
  // Each part's share of the work is its count of elements.
  double before = 0;
  const auto part = [&](double h, double shift, double first, double count) {
    std::function<void(double)> done;
    const double share = all > 0 ? count / all : 0;
    if (progress) done = [&, share](double f) { progress(before + share * f); };
    std::vector<double> s = sums(scan, columns, L, rule_elements(scan, h, shift, first, count),
                                 threads, stop, kernel, done);
    before += share;
    return s;
  };
  const auto stopped = [&](const std::vector<double>& s) {
    return s.empty() && columns && !L.d2.empty() && stop && stop->load();
  };
  std::vector<double> left = part(dl, 0, 0, lengths ? n[0] : 0);
  if (stopped(left)) return false;
  if (lengths) row(0, dl, per_pixel(scan, columns, L, left, K() * dl));
  std::vector<std::vector<double>> midpoints;
  for (std::size_t k = 0; k < lengths; ++k) {
    const double h = std::ldexp(dl, -int(k));
    // The midpoints that are elements of the next length: all of them, or
    // all but the last when that lies past the bar's end.
    const double finer = k + 1 < lengths ? rule_elements_count(scan, h / 2) - n[k] : n[k];
    std::vector<double> mid = part(h, 0.5, 0, finer);
    if (stopped(mid)) return false;
    if (k + 1 < lengths) {
      add_to(left, mid);
      row(0, h / 2, per_pixel(scan, columns, L, left, K() * h / 2));
    }
    if (finer < n[k]) {
      const std::vector<double> last = part(h, 0.5, finer, n[k] - finer);
      if (stopped(last)) return false;
      add_to(mid, last);
    }
    midpoints.push_back(per_pixel(scan, columns, L, mid, K() * h));
  }
  for (std::size_t k = 0; k < lengths; ++k) row(0.5, std::ldexp(dl, -int(k)), midpoints[k]);
  return true;
}

const std::vector<double>& ExactPotentials::values(unsigned threads) const {
  std::call_once(once_, [&] { values_ = exact_potentials(scan_, scan_.columns(), threads); });
  return values_;
}
