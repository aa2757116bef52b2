// The scan of the program's 320 x 200 screen (largest coordinates 319 and
// 199) for a bar of length l, the bar placed as the program places it: the
// 318 x 198 pixels every benchmark draws.
#pragma once

#include "field.hpp"
#include "scan.hpp"

inline Scan screen_scan(float l) {
  Scan scan;
  scan.x0 = bar_x0(319, l);
  scan.y0 = bar_y0(199);
  scan.l = l;
  scan.maximo_y = 199;
  for (int x = 1; x < 319; ++x) scan.xs.push_back(float(x));
  for (int y = 1; y < 199; ++y) scan.ys.push_back(float(y));
  return scan;
}
