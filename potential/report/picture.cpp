#include "picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "field.hpp"

namespace report {

Picture::Picture(const Scan& scan, bool keep) : scan_(scan), keep_(keep) {
  if (keep_) v_.resize(scan_.columns() * scan_.rows());
  for (std::size_t i = 0; i < scan_.columns(); ++i) {
    const int x = scan_.screen_x(i);
    if (x < 0) continue;
    if (std::size_t(x) >= column_of_x_.size()) column_of_x_.resize(std::size_t(x) + 1, -1);
    column_of_x_[std::size_t(x)] = int(i);
  }
  for (std::size_t j = 0; j < scan_.rows(); ++j) {
    const int y = scan_.screen_y(j);
    if (y < 0) continue;
    if (std::size_t(y) >= row_of_y_.size()) row_of_y_.resize(std::size_t(y) + 1, -1);
    row_of_y_[std::size_t(y)] = int(j);
  }
}

void Picture::drawn(std::size_t i, const float* v) {
  if (i >= scan_.columns()) return;
  if (keep_ && v) std::copy(v, v + scan_.rows(), v_.begin() + std::ptrdiff_t(i * scan_.rows()));
  columns_.store(i + 1, std::memory_order_release);
}

int Picture::column_at(int x) const {
  return x >= 0 && std::size_t(x) < column_of_x_.size() ? column_of_x_[std::size_t(x)] : -1;
}

int Picture::row_at(int y) const {
  return y >= 0 && std::size_t(y) < row_of_y_.size() ? row_of_y_[std::size_t(y)] : -1;
}

// The one place that reads the drawn potentials.
const float* Picture::potentials() const { return keep_ ? v_.data() : nullptr; }

numerics::Drawn Picture::drawn_part() const {
  numerics::Drawn d;
  d.xs = scan_.xs.data();
  d.columns = potentials() ? columns_drawn() : 0;
  d.ys = scan_.ys.data();
  d.rows = scan_.rows();
  d.x0 = scan_.x0;
  d.y0 = scan_.y0;
  d.l = scan_.l;
  d.v = potentials();
  return d;
}

const std::vector<double>& Picture::exact(unsigned threads) const {
  std::call_once(exact_once_, [&] {
    numerics::Drawn all = drawn_part();
    all.columns = scan_.columns();
    exact_ = numerics::exact_potentials(all, threads);
  });
  return exact_;
}

std::string Picture::csv() const {
  std::string text = "x,y,v,v_exact,cor,ex_exact,ey_exact\n";
  const numerics::Drawn d = drawn_part();
  if (d.columns == 0) return text;
  const std::vector<double>& exact = this->exact();
  text.reserve(text.size() + d.columns * d.rows * 72);
  char row[128];
  for (std::size_t i = 0; i < d.columns; ++i) {
    for (std::size_t j = 0; j < d.rows; ++j) {
      const float v = d.v[i * d.rows + j];
      // The exact field is not defined on the bar: nan, as printf writes it.
      const Field e = exact_field(scan_.xs[i], scan_.ys[j], scan_.x0, scan_.y0, scan_.l)
                          .value_or(Field{NAN, NAN});
      const int n = std::snprintf(row, sizeof row, "%d,%d,%.9g,%.9g,%d,%.9g,%.9g\n",
                                  scan_.screen_x(i), scan_.screen_y(j), double(v),
                                  exact[i * d.rows + j], int(cor_do_potencial(v)), e.ex, e.ey);
      text.append(row, std::size_t(n));
    }
  }
  return text;
}

}  // namespace report
