// The probe's line: what the report says about one screen pixel of the
// picture while the pointer rests on it.
#pragma once

#include <string>

#include "picture.hpp"

namespace report {

// The line for screen pixel (x, y): the coordinates, the place along and off
// the bar, the field model's potential there, the exact one, their
// difference, the palette index and the exact field (its magnitude and
// direction); "not drawn" for a pixel the scan has not drawn (yet). Safe
// from any thread while the scan goes on.
std::string describe(const Picture& p, int x, int y);

}  // namespace report
