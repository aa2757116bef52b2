// How the report writes its numbers, the same in every text it makes: the
// figures' titles, the convergence table, the comparison and the lines on
// standard error.
#pragma once

#include <string>

namespace report {

// A length or a place in metres, as the figures' titles write it: a whole
// number as it is (1000000, not 1e+06), else in the fewest digits that read
// back to the same float (3.98, not 3.9800000190734863); inf or nan for a
// number that is none.
std::string metres(float m);
std::string metres(double m);

// "bar of 300 m", or "bar of no finite length" for a length that is none.
std::string bar_of(float l);

// A potential as the equipotentials' labels write it, in six digits at most:
// "30 kV", "2.5 kV", "800 kV", "1.5 MV", "1.2 GV", and below 1 kV in V, mV,
// µV or nV ("4.05 µV").
std::string potential_text(double volts);

}  // namespace report
