#include "picture.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "field.hpp"

namespace report {

Picture::Picture(const Scan& scan) : scan_(scan) {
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

void Picture::potentials_from(std::shared_ptr<const float[]> v) { v_ = std::move(v); }

void Picture::drawn(std::size_t i) {
  if (i < scan_.columns()) columns_.store(i + 1, std::memory_order_release);
}

int Picture::column_at(int x) const {
  return x >= 0 && std::size_t(x) < column_of_x_.size() ? column_of_x_[std::size_t(x)] : -1;
}

int Picture::row_at(int y) const {
  return y >= 0 && std::size_t(y) < row_of_y_.size() ? row_of_y_[std::size_t(y)] : -1;
}

// The one place that reads the drawn potentials: the count first, so that
// what it counts (and the buffer, given before the first) is there to read.
numerics::Drawn Picture::drawn_part() const {
  const std::size_t columns = columns_drawn();
  const float* const v = columns ? v_.get() : nullptr;
  return {&scan_, v ? columns : 0, v};
}

namespace {

// The text of a number as printf's "%.9g" writes it (nan and inf as it
// writes them too), appended at p; where it ends. By to_chars where the
// standard library has it for floating point (not the page's).
char* nine_digits(char* p, double a) {
#if defined(__cpp_lib_to_chars)
  return std::to_chars(p, p + 32, a, std::chars_format::general, 9).ptr;
#else
  return p + std::snprintf(p, 32, "%.9g", a);
#endif
}
char* whole(char* p, int a) { return std::to_chars(p, p + 16, a).ptr; }

}  // namespace

std::string Picture::csv() const {
  std::string text = "x,y,v,v_exact,cor,ex_exact,ey_exact\n";
  const numerics::Drawn d = drawn_part();
  if (d.columns == 0) return text;
  const std::vector<double>& exact = this->exact();
  const std::size_t rows = d.rows();
  text.reserve(text.size() + d.columns * rows * 72);
  char row[128];
  for (std::size_t i = 0; i < d.columns; ++i) {
    for (std::size_t j = 0; j < rows; ++j) {
      const float v = d.v[i * rows + j];
      // The exact field is not defined on the bar: nan, as printf writes it.
      const Field e = exact_field(scan_.xs[i], scan_.ys[j], scan_.x0, scan_.y0, scan_.l)
                          .value_or(Field{NAN, NAN});
      // x,y,v,v_exact,cor,ex_exact,ey_exact as "%d,%d,%.9g,%.9g,%d,%.9g,%.9g\n"
      char* p = whole(row, scan_.screen_x(i));
      *p++ = ',';
      p = whole(p, scan_.screen_y(j));
      *p++ = ',';
      p = nine_digits(p, double(v));
      *p++ = ',';
      p = nine_digits(p, exact[i * rows + j]);
      *p++ = ',';
      p = whole(p, int(cor_do_potencial(v)));
      *p++ = ',';
      p = nine_digits(p, e.ex);
      *p++ = ',';
      p = nine_digits(p, e.ey);
      *p++ = '\n';
      text.append(row, std::size_t(p - row));
    }
  }
  return text;
}

}  // namespace report
