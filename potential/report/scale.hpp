// The colour scale in words: how the field model turns a potential into a
// palette index (cor_do_potencial, linear from Vmin to Vmax), told once for
// every place that shows it: --help, the views' legends, the page's and the
// figures. Its labels and their ticks, the levels of the equipotentials and
// what the palette's blacks stand for all come from here.
#pragma once

#include <string>
#include <vector>

#include "settings.hpp"

namespace report::scale {

// Where potential v lies along the scale's 256 indices, index i covering
// i to i + 1: 0 at Vmin, 255 at Vmax (the index of every potential above).
double index_of(double volts);
// The potential where index position `at` begins.
double volts_at(double at);

// The labels along the scale, at its ticks: Vmin and every quarter of the
// way to Vmax (0, 30 kV, 60 kV, 90 kV, 120 kV).
std::vector<cg::Settings::LegendLabel> labels();

// The equipotentials' levels, every `step` volts strictly inside the scale.
std::vector<double> levels(double step);

// A potential as the labels write it: "30 kV", "2.5 kV".
std::string kilovolts(double volts);

// What the palette's black indices stand for, kV with `digits` decimals:
// "black: index 0 (up to 470 V), 16 (7.5 to 8.0 kV) and 248 to 255 (from
// 116.7 kV)". The legends take it with one decimal, the figures with two.
std::string black_note(int digits = 1);

// The scale for --help, as one paragraph: the index of a potential and where
// the palette shows black.
std::string help();

}  // namespace report::scale
