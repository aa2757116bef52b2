#include "numerics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "evaluator/thread_pool.hpp"
#include "field.hpp"

namespace numerics {

// ---- One point ------------------------------------------------------------------

double sum_in_double(float xp, float yp, float x0, float y0, float l) {
  double s = 0;
  const double dy = double(yp) - double(y0);
  float x = x0;
  while (double(x) < double(x0) + double(l)) {
    const double dx = double(xp) - double(x);
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r != 0) {
      s += (double(x) - double(x0)) / r;
    } else {
      s = double(model::Vmax);  // the element on the field point, as the program has it
    }
    const float next = float(double(model::dl) + double(x));
    if (next == x) break;
    x = next;
  }
  return double(model::k) * double(model::ce) * double(model::dl) * s;
}

bool sum_covers_bar(float x0, float l) { return !where_the_sum_stops(x0, l); }

const char* rule_name(Rule r) { return r == Rule::left ? "left" : "midpoint"; }

namespace {

std::size_t elements_of(double dl, double l) { return l > 0 ? std::size_t(std::ceil(l / dl)) : 0; }
double shift_of(Rule r) { return r == Rule::left ? 0.0 : 0.5; }
double K() { return double(model::ce) * double(model::k); }

}  // namespace

double rule_potential(Rule rule, double dl, double xp, double yp, double x0, double y0, double l) {
  const double dy = yp - y0, s = shift_of(rule);
  double sum = 0;
  const std::size_t n = elements_of(dl, l);
  for (std::size_t i = 0; i < n; ++i) {
    const double q = (double(i) + s) * dl;
    const double dx = xp - (x0 + q);
    sum += q / std::sqrt(dx * dx + dy * dy);
  }
  return K() * dl * sum;
}

namespace {

// ---- The rows of a picture as lanes ----------------------------------------------

constexpr int kLanes = 8;

// The distinct squared distances from the axis of the rows off the bar's
// row, padded to whole blocks of kLanes, and each row's lane (-1 on the
// bar's row).
struct Lanes {
  std::vector<double> d2;
  std::vector<int> of_row;
  std::vector<std::size_t> row_of;  // a row of each lane
  std::size_t blocks() const { return d2.size() / kLanes; }
};

Lanes lanes_of(const Drawn& d) {
  Lanes L;
  std::map<double, int> seen;
  L.of_row.assign(d.rows, -1);
  for (std::size_t j = 0; j < d.rows; ++j) {
    if (d.ys[j] == d.y0) continue;
    const double dy = double(d.ys[j]) - double(d.y0);
    const auto [it, fresh] = seen.emplace(dy * dy, int(L.d2.size()));
    if (fresh) {
      L.d2.push_back(dy * dy);
      L.row_of.push_back(j);
    }
    L.of_row[j] = it->second;
  }
  while (L.d2.size() % kLanes) L.d2.push_back(L.d2.empty() ? 1.0 : L.d2.back());
  return L;
}

bool columns_one_apart(const Drawn& d) {
  for (std::size_t i = 0; i < d.columns; ++i)
    if (double(d.xs[i]) != double(d.xs[0]) + double(i)) return false;
  return true;
}

// ---- The kernels ------------------------------------------------------------------
//
// Sums of q_i / sqrt(dx_i^2 + d^2) for kLanes distances d at once, four
// columns side by side (four sums in flight), each sum in the order of its
// elements. Built for the widest vectors the processor has.
// (Not under the sanitizers: their runtime is not there yet when the loader
// asks the clones' resolvers which to take.)
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define NUMERICS_WIDEST __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define NUMERICS_WIDEST
#endif

// kLanes doubles side by side, loaded and stored unaligned.
typedef double Lane8 __attribute__((vector_size(kLanes * sizeof(double))));
#define LOAD8(v, p) std::memcpy(&(v), (p), sizeof(Lane8))
#define STORE8(p, v) std::memcpy((p), &(v), sizeof(Lane8))

// t[m] = 1 / sqrt((D - h (m0 + m))^2 + d2) for m < count, kLanes a row.
NUMERICS_WIDEST
void reciprocal_roots(double D, double h, long m0, long count, const double* d2, double* t) {
  Lane8 dd;
  LOAD8(dd, d2);
  for (long m = 0; m < count; ++m) {
    const double dx = D - h * double(m0 + m);
    Lane8 r = dx * dx + dd;
    for (int k = 0; k < kLanes; ++k) r[k] = std::sqrt(r[k]);
    r = 1.0 / r;
    STORE8(t + m * kLanes, r);
  }
}

// Four columns over elements i0 .. i0 + count - 1 with charges b + h i, the
// first column's reciprocal roots from t on (one row per element), each next
// column's `back` rows earlier.
NUMERICS_WIDEST
void sum_from_table(const double* t, long back, long i0, long count, double b, double h,
                    double* acc) {
  Lane8 a0, a1, a2, a3, r0, r1, r2, r3;
  LOAD8(a0, acc);
  LOAD8(a1, acc + kLanes);
  LOAD8(a2, acc + 2 * kLanes);
  LOAD8(a3, acc + 3 * kLanes);
  const long s = back * kLanes;
  for (long i = 0; i < count; ++i) {
    const double q = b + h * double(i0 + i);
    const double* r = t + i * kLanes;
    LOAD8(r0, r);
    LOAD8(r1, r - s);
    LOAD8(r2, r - 2 * s);
    LOAD8(r3, r - 3 * s);
    a0 += q * r0;
    a1 += q * r1;
    a2 += q * r2;
    a3 += q * r3;
  }
  STORE8(acc, a0);
  STORE8(acc + kLanes, a1);
  STORE8(acc + 2 * kLanes, a2);
  STORE8(acc + 3 * kLanes, a3);
}

// Four columns at xp[0..3] over the elements at pos with charges q, each
// term q / r as it comes.
NUMERICS_WIDEST
void sum_directly(const double* xp, const double* pos, const double* q, long count,
                  const double* d2, double* acc) {
  Lane8 dd;
  LOAD8(dd, d2);
  for (int c = 0; c < 4; ++c) {
    Lane8 a;
    LOAD8(a, acc + c * kLanes);
    for (long i = 0; i < count; ++i) {
      const double dx = xp[c] - pos[i];
      Lane8 r = dx * dx + dd;
      for (int k = 0; k < kLanes; ++k) r[k] = std::sqrt(r[k]);
      a += q[i] / r;
    }
    STORE8(acc + c * kLanes, a);
  }
}

// ---- The sums over a picture -------------------------------------------------------

// The elements of a sum: n of them; on a grid, element i at a + h i with
// charge b + h i, h = 1 / S for a whole S; otherwise the positions listed,
// with charges pos - x0.
struct Elements {
  std::size_t n = 0;
  bool grid = true;
  double a = 0, b = 0, h = 0.5;
  long S = 2;
  const std::vector<float>* pos = nullptr;
  double x0 = 0;
};

// The sums of every drawn column (at xs) and lane, [column][lane]; empty
// when stopped.
std::vector<double> sums(const Drawn& d, const Lanes& L, const Elements& e, unsigned threads,
                         const std::atomic<bool>* stop) {
  const std::size_t lanes = L.d2.size(), C = d.columns;
  std::vector<double> out(C * lanes, 0.0);
  if (C == 0 || lanes == 0 || e.n == 0) return out;
  const bool table = e.grid && columns_one_apart(d);
  constexpr std::size_t kGroup = 64;             // columns of a unit
  const std::size_t chunk = table ? 4096 : 512;  // elements at a time
  const std::size_t groups = (C + kGroup - 1) / kGroup;
  std::atomic<bool> stopped{false};
  const double work = double(C) * double(lanes) * double(e.n) * (table ? 0.12 : 1.5);
  share(L.blocks() * groups, threads_for(work, threads), [&](std::size_t unit) {
    const std::size_t block = unit / groups, c0 = unit % groups * kGroup;
    const std::size_t c1 = std::min(C, c0 + kGroup), padded = (c1 - c0 + 3) / 4 * 4;
    const double* d2 = &L.d2[block * kLanes];
    std::vector<double> acc(padded * kLanes, 0.0), t, pos, q;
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
        t.resize(std::size_t(m_hi - m_lo + 1) * kLanes);
        reciprocal_roots(double(d.xs[0]) - e.a, e.h, m_lo, m_hi - m_lo + 1, d2, t.data());
        for (std::size_t c = c0; c < c0 + padded; c += 4) {
          const long m = long(i0) - e.S * long(c);
          sum_from_table(&t[std::size_t(m - m_lo) * kLanes], e.S, long(i0), long(count), e.b, e.h,
                         &acc[(c - c0) * kLanes]);
        }
      } else {
        pos.resize(count);
        q.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
          pos[i] = e.pos ? double((*e.pos)[i0 + i]) : e.a + e.h * double(i0 + i);
          q[i] = e.pos ? pos[i] - e.x0 : e.b + e.h * double(i0 + i);
        }
        for (std::size_t c = c0; c < c0 + padded; c += 4) {
          double xp[4];
          for (int k = 0; k < 4; ++k) xp[k] = double(d.xs[std::min(C - 1, c + std::size_t(k))]);
          sum_directly(xp, pos.data(), q.data(), long(count), d2, &acc[(c - c0) * kLanes]);
        }
      }
    }
    for (std::size_t c = c0; c < c1; ++c)
      for (int k = 0; k < kLanes; ++k)
        out[c * lanes + block * kLanes + std::size_t(k)] = acc[(c - c0) * kLanes + std::size_t(k)];
  });
  if (stopped) return {};
  return out;
}

// The sums of the lanes, times `factor`, as potentials of the drawn pixels
// (0 on the bar's row).
std::vector<double> per_pixel(const Drawn& d, const Lanes& L, const std::vector<double>& s,
                              double factor) {
  std::vector<double> v(d.columns * d.rows, 0.0);
  const std::size_t lanes = L.d2.size();
  for (std::size_t i = 0; i < d.columns; ++i)
    for (std::size_t j = 0; j < d.rows; ++j)
      if (L.of_row[j] >= 0) v[i * d.rows + j] = factor * s[i * lanes + std::size_t(L.of_row[j])];
  return v;
}

}  // namespace

namespace {

// exact_potential off the bar's line (d > 0), with one logarithm for its two
// inverse hyperbolic sines: asinh(u / d) = log((u + R) / d), R = hypot(u, d),
// and u + R = d^2 / (R - u) where u < 0, so that nothing cancels there: in
// half the time, the same to 1e-15 for the bars the screen shows, to 1e-12
// far from a bar of a few metres (where both lose digits in the sum of
// terms much larger than the potential).
double exact_off_the_line(double a, double d, double l) {
  if (!(l > 0)) return 0;
  const double d2 = d * d, b = l - a;
  const double r0 = std::sqrt(a * a + d2), rl = std::sqrt(b * b + d2);
  const double p = b >= 0 ? b + rl : d2 / (rl - b), q = a >= 0 ? a + r0 : d2 / (r0 - a);
  return K() * (rl - r0 + a * std::log(p * q / d2));
}

}  // namespace

std::vector<double> exact_potentials(const Drawn& d, unsigned threads) {
  const Lanes L = lanes_of(d);
  const std::size_t lanes = L.row_of.size();
  std::vector<double> e(d.columns * d.rows);
  constexpr std::size_t kGroup = 8;
  const std::size_t groups = (d.columns + kGroup - 1) / kGroup;
  share(
      groups, threads_for(double(d.columns) * double(lanes + 1) * 15, threads), [&](std::size_t g) {
        std::vector<double> by_lane(lanes);
        for (std::size_t i = g * kGroup; i < std::min(d.columns, (g + 1) * kGroup); ++i) {
          for (std::size_t k = 0; k < lanes; ++k)
            by_lane[k] =
                exact_off_the_line(double(d.xs[i]) - double(d.x0), std::sqrt(L.d2[k]), double(d.l));
          for (std::size_t j = 0; j < d.rows; ++j)
            e[i * d.rows + j] = L.of_row[j] >= 0
                                    ? by_lane[std::size_t(L.of_row[j])]
                                    : exact_potential(d.xs[i], d.ys[j], d.x0, d.y0, d.l);
        }
      });
  return e;
}

std::vector<double> sums_in_double(const Drawn& d, unsigned threads) {
  // The program's positions: on the grid x0 + i dl while each step is
  // exact (then the roots are shared by all columns), else as listed.
  Elements e;
  e.a = d.x0;
  e.x0 = d.x0;
  std::vector<float> positions;
  for (float x = d.x0; double(x) < double(d.x0) + double(d.l);) {
    if (e.grid && double(x) != double(d.x0) + double(model::dl) * double(e.n)) e.grid = false;
    if (!e.grid) {
      if (positions.empty())
        for (std::size_t i = 0; i < e.n; ++i)
          positions.push_back(float(double(d.x0) + double(model::dl) * double(i)));
      positions.push_back(x);
    }
    ++e.n;
    const float next = float(double(model::dl) + double(x));
    if (next == x) break;
    x = next;
  }
  if (!e.grid) e.pos = &positions;
  const Lanes L = lanes_of(d);
  return per_pixel(d, L, sums(d, L, e, threads, nullptr),
                   double(model::k) * double(model::ce) * double(model::dl));
}

std::vector<double> rule_potentials(const Drawn& d, Rule rule, double dl, unsigned threads,
                                    const std::atomic<bool>* stop) {
  Elements e;
  e.n = elements_of(dl, d.l);
  e.h = dl;
  e.b = shift_of(rule) * dl;
  e.a = double(d.x0) + e.b;
  e.S = std::lround(1 / dl);
  e.grid = double(e.S) * dl == 1.0;
  const Lanes L = lanes_of(d);
  const std::vector<double> s = sums(d, L, e, threads, stop);
  if (s.empty() && d.columns && e.n && !L.d2.empty()) return {};
  return per_pixel(d, L, s, K() * dl);
}

// ---- The split -----------------------------------------------------------------------

std::size_t compared_pixels(const Drawn& d, const double* exact) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < d.columns; ++i)
    for (std::size_t j = 0; j < d.rows; ++j) n += compared(d, j, exact[i * d.rows + j]);
  return n;
}

namespace {

// work(first, last, part) over groups of columns, each group's part its own,
// on threads (for about `ns` nanoseconds a pixel): the parts in the order of
// the columns, whatever the threads.
template <class Part, class Work>
std::vector<Part> by_columns(const Drawn& d, double ns, unsigned threads, Work work) {
  constexpr std::size_t kGroup = 16;
  const std::size_t groups = (d.columns + kGroup - 1) / kGroup;
  std::vector<Part> parts(groups);
  share(groups, threads_for(double(d.columns) * double(d.rows) * ns, threads),
        [&](std::size_t g) { work(g * kGroup, std::min(d.columns, (g + 1) * kGroup), parts[g]); });
  return parts;
}

}  // namespace

Total total(const Drawn& d, const double* exact, unsigned threads) {
  struct Part {
    Total t;
    double sum = 0;
  };
  const auto parts =
      by_columns<Part>(d, 20, threads, [&](std::size_t first, std::size_t last, Part& p) {
        for (std::size_t i = first; i < last; ++i) {
          for (std::size_t j = 0; j < d.rows; ++j) {
            if (d.ys[j] == d.y0) continue;  // the bar's own row
            ++p.t.pixels;
            const float v = d.v[i * d.rows + j];
            const double e = exact[i * d.rows + j];
            if (cor_do_potencial(v) != cor_do_potencial(float(e))) ++p.t.other_cor;
            if (!(e > 0)) continue;
            const double diff = std::fabs(double(v) - e) / e * 100;
            ++p.t.compared;
            p.sum += diff;
            if (diff > p.t.max || p.t.compared == 1) {
              p.t.max = diff;
              p.t.max_i = i;
              p.t.max_j = j;
            }
          }
        }
      });
  Total t;
  double sum = 0;
  for (const Part& p : parts) {
    t.pixels += p.t.pixels;
    t.other_cor += p.t.other_cor;
    if (p.t.compared && (p.t.max > t.max || t.compared == 0)) {
      t.max = p.t.max;
      t.max_i = p.t.max_i;
      t.max_j = p.t.max_j;
    }
    t.compared += p.t.compared;
    sum += p.sum;
  }
  if (t.compared) t.mean = sum / double(t.compared);
  return t;
}

Split split(const Drawn& d, const double* exact, const double* in_double, unsigned threads) {
  struct Part {
    Split s;
    double dsum = 0, rsum = 0;
  };
  const auto parts =
      by_columns<Part>(d, 3, threads, [&](std::size_t first, std::size_t last, Part& p) {
        for (std::size_t i = first; i < last; ++i) {
          for (std::size_t j = 0; j < d.rows; ++j) {
            const std::size_t at = i * d.rows + j;
            if (!compared(d, j, exact[at])) continue;
            const double dis = std::fabs(in_double[at] - exact[at]) / exact[at] * 100;
            const double rou = std::fabs(double(d.v[at]) - in_double[at]) / exact[at] * 100;
            ++p.s.compared;
            p.dsum += dis;
            p.rsum += rou;
            p.s.discretisation_max = std::max(p.s.discretisation_max, dis);
            p.s.rounding_max = std::max(p.s.rounding_max, rou);
          }
        }
      });
  Split s;
  double dsum = 0, rsum = 0;
  for (const Part& p : parts) {
    s.compared += p.s.compared;
    dsum += p.dsum;
    rsum += p.rsum;
    s.discretisation_max = std::max(s.discretisation_max, p.s.discretisation_max);
    s.rounding_max = std::max(s.rounding_max, p.s.rounding_max);
  }
  if (s.compared) {
    s.discretisation_mean = dsum / double(s.compared);
    s.rounding_mean = rsum / double(s.compared);
  }
  return s;
}

std::string split_text(const Split& s) {
  if (s.compared == 0) return "";
  char t[256];
  std::snprintf(
      t, sizeof t,
      "discretisation (the same sum in double): mean %.4g %%, max %.4g %%\n"
      "float rounding (the float sum against the double sum): mean %.4g %%, max %.4g %%\n",
      s.discretisation_mean, s.discretisation_max, s.rounding_mean, s.rounding_max);
  return t;
}

// ---- The convergence table -------------------------------------------------------------

bool convergence(const Drawn& d, const double* exact,
                 const std::function<void(const ConvergenceRow&)>& row, unsigned threads,
                 const std::atomic<bool>* stop) {
  for (Rule rule : {Rule::left, Rule::midpoint}) {
    double previous = NAN;
    for (double dl : kLengths) {
      const std::vector<double> v = rule_potentials(d, rule, dl, threads, stop);
      if (stop && stop->load()) return false;
      ConvergenceRow r{rule, dl, 0, 0, NAN};
      std::size_t n = 0;
      for (std::size_t i = 0; i < d.columns; ++i) {
        for (std::size_t j = 0; j < d.rows; ++j) {
          const std::size_t p = i * d.rows + j;
          if (!compared(d, j, exact[p])) continue;
          const double e = std::fabs(v[p] - exact[p]) / exact[p] * 100;
          r.mean += e;
          r.max = std::max(r.max, e);
          ++n;
        }
      }
      if (n) r.mean /= double(n);
      r.order = std::log2(previous / r.mean);
      previous = r.mean;
      row(r);
    }
  }
  return true;
}

std::string convergence_header(float l, std::size_t compared) {
  char t[256];
  std::snprintf(t, sizeof t,
                "\nConvergence against the exact potential, bar of %g m, over %zu drawn pixels "
                "off the bar's row:\nRULE DL MEAN%% MAX%% ORDER\n",
                double(l), compared);
  return t;
}

std::string convergence_row_text(const ConvergenceRow& r) {
  char order[32] = "-";
  if (!std::isnan(r.order)) std::snprintf(order, sizeof order, "%.2f", r.order);
  char t[128];
  std::snprintf(t, sizeof t, "%s %g %.4g %.4g %s\n", rule_name(r.rule), r.dl, r.mean, r.max, order);
  return t;
}

}  // namespace numerics
