// The physics of the charged bar: the potential at one field point and the
// palette index that shows it. Pure functions, no state between calls.
//
// Names: the course's quantities and its two operations keep the course's
// Portuguese names (potencial, cor_do_potencial, cor, maximo_y, and the
// symbols x0, yp, dl, ce); the machinery around them (the evaluator, the
// extras, the command line, the graphics layer) is named in English. There
// the course's cor is a "palette index", and "colour" (so spelt) is what the
// palette shows for it. Names that the program prints or writes stay as
// they are: the CSV's header x,y,v,v_exact,cor and the probe's cor=.
//
// Every named quantity is a 32-bit float. Arithmetic between them is done in
// double and rounded to float exactly where a value is stored, so the result
// does not depend on the compiler's choice of registers.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

// The constants of the model, fixed for the whole run.
namespace model {

// Length of one bar element, in metres (= pixels).
inline constexpr float dl = 0.5f;
// Growth of the charge per unit length along the bar.
inline constexpr float k = 9e-9f;
// Electrostatic constant.
inline constexpr float ce = 9e9f;
// Limits of the colour scale. Vmax also replaces the running sum when an
// element sits exactly on the field point.
inline constexpr float Vmax = 120000.0f;
inline constexpr float Vmin = 0.0f;

}  // namespace model

// Where the program places the bar on a screen whose largest coordinates are
// maxx and maxy: centred on the middle column, on the middle row.
inline float bar_x0(int maxx, float l) { return float(double(maxx / 2) - double(l) / 2.0); }
inline float bar_y0(int maxy) { return float(maxy / 2); }

// One element of the bar: the n-th from the uncharged end, at position x,
// with charge factor q = x - x0 (its charge is k dl q).
struct Element {
  std::size_t n;
  float x;
  double q;
  // Whether it lies exactly n steps of dl from x0: the positions are floats,
  // each the last one plus dl rounded, so far from 0 they drift.
  bool on_step() const { return q == double(n) * double(model::dl); }
};

// The bar's elements, in the order every sum over them takes: from x = x0,
// the next at float(dl + x), while x < x0 + l (that bound added up afresh,
// in double). The walk stops early where a step no longer moves the
// position (|x| >= 2^23 for dl = 0.5), so that no length makes it endless.
//   for (const Element e : BarElements(x0, l)) ...
class BarElements {
 public:
  BarElements(float x0, float l) : x0_(x0), end_(double(x0) + double(l)) {}

  class iterator {
   public:
    Element operator*() const { return {n_, x_, double(x_) - double(x0_)}; }
    iterator& operator++() {
      const float next = float(double(model::dl) + double(x_));
      stalled_ = next == x_;
      x_ = next;
      ++n_;
      return *this;
    }
    // The walk's end: past the bar, or where the positions stopped advancing.
    bool operator==(std::default_sentinel_t) const { return stalled_ || !(double(x_) < end_); }
    // Whether the walk ended because the positions stopped advancing, at x().
    bool stalled() const { return stalled_; }
    float x() const { return x_; }
    std::size_t n() const { return n_; }

    // Up to `most` elements from here on, the walk advanced past them: their
    // positions into x and charge factors into q, as * gives them; returns
    // how many. On the half-metre grid, well inside |x| < 2^22, every step
    // of the floats is exact, and the positions are counted in double.
    int take(int most, double* x, double* q) {
      const double from = x_, base = x0_, step = model::dl;
      const auto on_grid = [](double a) { return a == std::floor(2 * a) / 2; };
      int count = 0;
      if (on_grid(from) && on_grid(base) && std::fabs(base) <= 0x1p22 &&
          std::fabs(from) + most * step <= 0x1p22 && !stalled_) {
        for (; count < most; ++count) {
          const double at = from + count * step;
          if (!(at < end_)) break;
          x[count] = at;
          q[count] = at - base;
        }
        n_ += std::size_t(count);
        x_ = float(from + count * step);
        return count;
      }
      for (; count < most && !(*this == std::default_sentinel); ++count, ++*this) {
        const Element e = **this;
        x[count] = double(e.x);
        q[count] = e.q;
      }
      return count;
    }

   private:
    friend class BarElements;
    iterator(float x0, double end) : x0_(x0), x_(x0), end_(end) {}
    float x0_, x_;
    double end_;
    std::size_t n_ = 0;
    bool stalled_ = false;
  };

  iterator begin() const { return {x0_, end_}; }
  std::default_sentinel_t end() const { return {}; }

 private:
  float x0_;
  double end_;
};

// Potential at (xp, yp) of the bar from (x0, y0) to (x0 + l, y0): the sum
// over BarElements(x0, l) of q / r, r the element's distance from the field
// point, then times k ce dl.
float potencial(float xp, float yp, float x0, float y0, float l);

// The final step of potencial: the sum over the elements times k, ce and dl,
// multiplied in that order.
inline float potential_of_sum(float soma) {
  return float(double(model::k) * double(model::ce) * double(model::dl) * double(soma));
}

// The element position where the walk along the bar stops short of its end
// (BarElements), or nothing when the walk reaches it.
std::optional<float> where_the_sum_stops(float x0, float l);

// Palette index 0..255 of the potential v on the linear scale Vmin..Vmax.
std::int16_t cor_do_potencial(float v);

// The smallest sum over the elements whose potential is at the top of the
// colour scale: every sum from it on is drawn with index 255. No term of the
// sum is negative, and an element on the field point sets it to Vmax, which
// is far above this, so a sum that reaches it stays at the top.
float smallest_sum_at_top();

// The potential at (xp, yp) that the sum above approximates: the integral of
// K s / R(s) over the bar's 0 <= s <= l, with K = ce k and R(s) the distance
// from the bar's point s to the field point, in closed form and in double.
// Infinite on the bar itself, but at its uncharged end (where the charge
// grows from nothing, and the potential is K l); finite on the bar's line
// beyond its ends; 0 for a bar of length 0 or less. The sum takes
// each element's charge at its left edge, so it lies below this value, by
// about K dl/2 l/R(l) near the bar's charged end. Off the bar's line its two
// inverse hyperbolic sines are taken as one logarithm, with nothing
// cancelling in it; every exact potential the program shows is this one
// (the evaluator's of a whole picture call it).
double exact_potential(double xp, double yp, double x0, double y0, double l);

// Whether (xp, yp) lies on the bar itself, both ends included: on its line,
// 0 <= xp - x0 <= l. There the program's sum meets an element on the field
// point, or a charge next to it, and nothing compares it with the exact
// potential; on the bar's line beyond its ends both are finite.
bool on_the_bar(double xp, double yp, double x0, double y0, double l);

// The electric field E = -grad V of that same exact potential at (xp, yp),
// in V/m, x to the right and y upward, in closed form and in double. With a
// and d the field point's place along and off the bar (d signed, upward),
// R0 and Rl its distances from the bar's uncharged and charged ends:
//   Ex = K [l / Rl - asinh((l - a) / |d|) - asinh(a / |d|)]
//   Ey = K d l^2 / (Rl (R0 Rl + d^2 - a (l - a)))
// and on the bar's line beyond its ends (d = 0) their limits: Ey = 0 and
//   Ex = K [l / (a - l) - ln(a / (a - l))]     past the charged end (a > l)
//   Ex = K [l / (l - a) - ln((l - a) / -a)]    before the uncharged end (a < 0)
// On the bar itself (0 <= a <= l on its line) the field is not finite: it
// diverges like the potential along the bar, and even at the uncharged end,
// where the potential is finite (K l), it grows like K ln(l / r) at a
// distance r, pointing away from the bar. There: nothing. A bar of length 0
// or less has no field.
struct Field {
  double ex = 0, ey = 0;
};
std::optional<Field> exact_field(double xp, double yp, double x0, double y0, double l);
