// The field that a student would compute from the picture's drawn
// potentials, by central differences, against the bar's exact field.
#pragma once

#include <cstddef>
#include <string>

#include "picture.hpp"

namespace report {

// The relative errors of |E| from central differences of the drawn
// potentials, E = -(V(x + 1) - V(x - 1)) / 2 along each axis, against the
// exact field's, in %, over the drawn pixels whose four neighbours are drawn
// too, none of the five on the bar (where the field is not defined).
struct DrawnField {
  std::size_t pixels = 0;
  double mean = 0, max = 0;
};
DrawnField drawn_field(const Picture& p);

// Its line of the comparison, with its line break; empty with no pixel.
std::string drawn_field_text(const DrawnField& f);

}  // namespace report
