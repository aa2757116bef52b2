// The report figure of a picture: what it shows, from the picture's data and
// the colour scale, and its file, drawn by the figure's module.
#pragma once

#include <string>

#include "figure.hpp"
#include "picture.hpp"

namespace report {

// What the figure shows of the picture: its screen of indices as the scan
// drew it, the drawn potentials, their errors against the exact potential,
// the colour bar's labels and note, and the equipotentials asked for.
figure::Data figure_data(const Picture& p, const figure::Request& r);

// The figure's file contents; an exception whose what() says why when it
// cannot be made.
std::string figure_file(const Picture& p, const figure::Request& r);

}  // namespace report
