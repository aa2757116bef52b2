// The command line: potential [OPTION]... [LENGTH]
//
// Read before anything shows, apart from the dialogue: what it finds goes to
// the graphics layer as its settings (the length among them, read by the
// dialogue's scanf as if typed), and --help, --version or a mistake end the
// program before the terminal is touched.
//
// Each option is one row of the table in options.cpp, from which the parser
// and --help are made; one that asks for more than the layer's settings
// keeps what it found in a field of Options.
#pragma once

#include <optional>
#include <string>

#include "settings.hpp"

// What the command line asks of this run.
struct Options {
  // For cg::configure: the program's name, title, variable prefix and hint,
  // and what the options set: png (-o), view (--view), typed (the length),
  // legend.
  cg::Settings settings;
  // The comparison with the exact potential after the closing text.
  bool compare = false;
  // The convergence table after it.
  bool convergence = false;
  // Where the data of every drawn pixel goes as CSV, or empty.
  std::string csv;
  // The report figure (--figure, empty: none), its scale (0: a PNG's 3, a
  // vector figure sized for a report's page), the kV between its
  // equipotentials (0: none) and what it shows: potential, error or both.
  std::string figure;
  int figure_scale = 0;
  double contours = 0;
  // The field lines on each side of the bar, in the figure and the views (0: none).
  int field_lines = 0;
  std::string show = "potential";
};

struct CommandLine {
  Options options;
  // Set when the program ends at once with this exit status: 0 after --help
  // or --version (written on standard output; 1 when that failed, said in
  // one line on standard error), 2 after a mistake (written on standard
  // error, one line and a pointer to --help).
  std::optional<int> exit;
  // The first option given that only a figure takes (--show, --figure-scale),
  // as it was written; a mistake without --figure.
  std::string figure_only;
};

CommandLine parse_command_line(int argc, char** argv);
