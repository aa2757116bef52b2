#include "field.hpp"

#include <cmath>

using namespace campo;

float potencial(float xp, float yp, float x0, float y0, float l) {
  float v = 0.0f;
  const double dy = double(yp) - double(y0);
  float x = x0;
  while (double(x) < double(x0) + double(l)) {
    const double dx = double(xp) - double(x);
    const float r = float(std::sqrt(dx * dx + dy * dy));
    if (r != 0.0f) {
      v = float((double(x) - double(x0)) / double(r) + double(v));
    } else {
      v = Vmax;  // the element sits on the field point
    }
    const float next = float(double(dl) + double(x));
    if (next == x) break;  // positions no longer advance
    x = next;
  }
  return potencial_da_soma(v);
}

std::int16_t cor_do_potencial(float v) {
  if (!(v > Vmin)) return 0;
  if (!(v < Vmax)) return 255;
  return std::int16_t(255.0 / (double(Vmax) - double(Vmin)) * double(v));
}
