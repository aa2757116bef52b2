#include "options.hpp"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console_graphics.hpp"
#include "field.hpp"
#include "messages.hpp"
#include "overlay.hpp"
#include "scale.hpp"

#ifndef POTENTIAL_VERSION
#define POTENTIAL_VERSION "unknown"
#endif

namespace {

void print_help();

// The columns UTF-8 text takes: one a character.
std::size_t columns(const std::string& utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Text in lines of at most 76 columns, as the rest of the help is set,
// broken between words.
std::string wrapped(const std::string& text) {
  constexpr std::size_t kWidth = 76;
  std::string out, line;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string word = text.substr(from, to - from);
    if (!line.empty() && columns(line) + 1 + columns(word) > kWidth) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    from = to + 1;
  }
  return line.empty() ? out : out + line + "\n";
}

// Before the help or the version: the whole text is kept until it ends, so
// that a failure to write it is met there, with its reason.
void hold_output() {
  static char buffer[1 << 14];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

// A line of the program's on standard error, in the terminal's character
// set: "potential: " and the message.
void say(const std::string& utf8) {
  std::fprintf(stderr, "potential: %s\n", cg::terminal_text(utf8).c_str());
}

// Text of the program's (UTF-8) on standard output, in the terminal's
// character set.
void put(const std::string& utf8) { std::fputs(cg::terminal_text(utf8).c_str(), stdout); }

// After the help or the version: the exit status, 1 with a line on standard
// error when the text could not be written (a full disk, a reader gone);
// `failed` says so, with a %s for the reason.
int written(const char* failed) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  const int error = errno;
  say(cg::format(failed, std::strerror(error)));
  return 1;
}

// A value given on the command line, as a message quotes it: in '...', and
// nothing in it that a terminal takes for control.
std::string given(const char* value) { return cg::quoted(value, true); }

// One option of the command line. A new option is one more row of kOptions:
// getopt_long's tables and the help text are made from the rows.
struct Option {
  const char* name;      // --name
  char letter;           // -letter, or 0 for none
  const char* argument;  // the argument's name in the help (translated); null: takes none
  const char* help;      // what it does, for --help (translated)
  // Takes the option into the command line; arg is its argument, or null.
  // Returns what is wrong with the argument, or nothing.
  std::string (*take)(CommandLine& c, const char* arg);
  bool optional = false;  // the argument may be left out (--name or --name=ARG)
};

// A number from start to end, or nothing.
std::optional<double> number_in(const char* arg) {
  char* end = nullptr;
  const double v = std::strtod(arg, &end);
  if (!*arg || *end || !std::isfinite(v)) return std::nullopt;
  return v;
}

const Option kOptions[] = {
    {"length", 'l', "L", N_("the bar's length in metres, as if typed at the prompt"),
     [](CommandLine& c, const char* arg) {
       c.options.settings.typed = arg;
       return std::string();
     }},
    // TRANSLATORS: an option's argument in the help, in capitals, in ASCII
    // letters (it sets the help's columns): FILE, VIEW, STEP, WHAT; the
    // help's words name it as it is translated here.
    {"png", 'o', N_("FILE"), N_("save the finished screen as an indexed PNG"),
     [](CommandLine& c, const char* arg) {
       // TRANSLATORS: an option given an empty file name.
       if (!*arg) return cg::format(_("the option '%s' needs a file name"), "--png");
       c.options.settings.png = arg;
       return std::string();
     }},
    {"view", 0, N_("VIEW"), N_("where the picture shows: window, terminal or none"),
     [](CommandLine& c, const char* arg) {
       const std::string view = arg;
       if (view != "window" && view != "terminal" && view != "none")
         // TRANSLATORS: the value given (quoted), then the names the option
         // takes, as they are typed.
         return cg::format(_("invalid argument %s for '--view'; it is one of 'window', "
                             "'terminal', 'none'"),
                           given(arg).c_str());
       c.options.settings.view = view;
       return std::string();
     }},
    {"no-legend", 0, nullptr, N_("no colour legend under the picture (window, terminal)"),
     [](CommandLine& c, const char*) {
       c.options.settings.legend = false;
       return std::string();
     }},
    {"compare", 0, nullptr, N_("compare the potentials with the exact ones, at the end"),
     [](CommandLine& c, const char*) {
       c.options.compare = true;
       return std::string();
     }},
    {"convergence", 0, nullptr, N_("the error for finer elements and two rules, at the end"),
     [](CommandLine& c, const char*) {
       c.options.convergence = true;
       return std::string();
     }},
    {"csv", 0, N_("FILE"), N_("save x,y,v,v_exact,cor,ex_exact,ey_exact as CSV"),
     [](CommandLine& c, const char* arg) {
       if (!*arg) return cg::format(_("the option '%s' needs a file name"), "--csv");
       c.options.csv = arg;
       return std::string();
     }},
    {"figure", 0, N_("FILE"), N_("save a figure for a report: .png, .svg or .pdf"),
     [](CommandLine& c, const char* arg) {
       const std::string f = arg;
       const std::size_t dot = f.rfind('.');
       std::string ext = dot == std::string::npos ? "" : f.substr(dot + 1);
       for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
       if (ext != "png" && ext != "svg" && ext != "pdf")
         // TRANSLATORS: the figure's name given (quoted).
         return cg::format(_("the figure's name %s ends in none of .png, .svg, .pdf"),
                           given(arg).c_str());
       c.options.figure = f;
       return std::string();
     }},
    {"figure-scale", 0, "N", N_("figure pixels (points) a screen pixel, 1-16 (PNG: 3)"),
     [](CommandLine& c, const char* arg) {
       const auto n = number_in(arg);
       if (!n || *n != std::floor(*n) || *n < 1 || *n > 16)
         // TRANSLATORS: the value given (quoted).
         return cg::format(_("invalid argument %s for '--figure-scale'; a whole number from 1 "
                             "to 16"),
                           given(arg).c_str());
       c.options.figure_scale = int(*n);
       if (c.figure_only.empty()) c.figure_only = "--figure-scale";
       return std::string();
     }},
    {"contours", 0, N_("STEP"), N_("equipotentials every STEP kV (10), figure and views"),
     [](CommandLine& c, const char* arg) {
       const auto n = arg ? number_in(arg) : std::optional<double>(10);
       // At most so many levels over the colour scale.
       const double least =
           (double(model::Vmax) - double(model::Vmin)) / 1000 / double(report::kMostLevels);
       if (!n || !(*n >= least))
         // TRANSLATORS: the value given (quoted), the smallest step in kV,
         // and the most levels the colour scale takes.
         return cg::format(_("invalid argument %s for '--contours'; a number of kV from %g (at "
                             "most %zu levels over the colour scale)"),
                           given(arg).c_str(), least, report::kMostLevels);
       c.options.contours = *n;
       return std::string();
     },
     true},
    {"field-lines", 0, "N", N_("N field lines a side of the bar (16), figure and views"),
     [](CommandLine& c, const char* arg) {
       const auto n = arg ? number_in(arg) : std::optional<double>(16);
       if (!n || *n != std::floor(*n) || *n < 1 || *n > 64)
         // TRANSLATORS: the value given (quoted).
         return cg::format(_("invalid argument %s for '--field-lines'; a whole number from 1 "
                             "to 64"),
                           given(arg).c_str());
       c.options.field_lines = int(*n);
       return std::string();
     },
     true},
    {"show", 0, N_("WHAT"), N_("what the figure shows: potential, error or both"),
     [](CommandLine& c, const char* arg) {
       const std::string what = arg;
       if (what != "potential" && what != "error" && what != "both")
         // TRANSLATORS: the value given (quoted), then the names the option
         // takes, as they are typed.
         return cg::format(_("invalid argument %s for '--show'; it is one of 'potential', "
                             "'error', 'both'"),
                           given(arg).c_str());
       c.options.show = what;
       if (c.figure_only.empty()) c.figure_only = "--show";
       return std::string();
     }},
    {"help", 'h', nullptr, N_("show this help and exit"),
     [](CommandLine& c, const char*) {
       hold_output();
       print_help();
       c.exit = written(_("cannot write the help to standard output: %s"));
       return std::string();
     }},
    {"version", 'V', nullptr, N_("show the version and exit"),
     [](CommandLine& c, const char*) {
       hold_output();
       std::printf("potential %s\n", POTENTIAL_VERSION);
       c.exit = written(_("cannot write the version to standard output: %s"));
       return std::string();
     }},
};

void print_help() {
  // TRANSLATORS: the head of --help; LENGTH as the usage names it. The
  // dialogue is the course's own, in Portuguese in every language.
  put(
      _("Usage: potential [OPTION]... [LENGTH]\n"
        "Draw the electrostatic potential around a thin bar whose charge grows\n"
        "linearly from its left end, on a 320x200 screen of 256 colours, column by\n"
        "column. One metre of bar is one pixel. The dialogue is in Portuguese: it\n"
        "asks for the bar's length, unless LENGTH gives it (letters give 300).\n"
        "A key stops the drawing, or closes the finished picture.\n"
        "\n"));
  // Each option's words in one column, two blanks past its longest name.
  std::vector<std::string> lefts;
  std::size_t column = 24;
  for (const Option& o : kOptions) {
    std::string left = o.letter ? std::string("  -") + o.letter + ", " : "      ";
    left += std::string("--") + o.name;
    if (o.argument)
      left += std::string(o.optional ? "[=" : "=") + _(o.argument) + (o.optional ? "]" : "");
    column = std::max(column, columns(left) + 2);
    lefts.push_back(left);
  }
  for (std::size_t i = 0; i < lefts.size(); ++i)
    put(lefts[i] + std::string(column - columns(lefts[i]), ' ') + _(kOptions[i].help) + "\n");
  put("\n");
  // TRANSLATORS: LENGTH as the usage names it.
  put(_("A negative LENGTH comes after '--', as in 'potential -- -50'.\n"));
  put("\n" + wrapped(report::scale::help()) + "\n");
  // TRANSLATORS: the rest of --help: the exit statuses, the variables (FILE
  // and VIEW as the options' arguments are translated), the views, examples
  // (their words in one column) and where to report bugs.
  put(
      _("Exit status:\n"
        "  0  all went well\n"
        "  1  the screen could not open, or a file (picture, CSV, figure) was not saved\n"
        "  2  a mistake on the command line\n"
        "\n"
        "Environment:\n"
        "  POTENTIAL_PNG=FILE      as --png, which wins over it\n"
        "  POTENTIAL_VIEW=VIEW     as --view, which wins over it\n"
        "\n"
        "With no VIEW given, the picture shows in a window when there is a display,\n"
        "else in the terminal's own cells; with 'none' it is drawn unseen, for the\n"
        "PNG, the CSV or the comparison.\n"
        "\n"
        "Examples:\n"
        "  potential                    ask for the length, then draw\n"
        "  potential 500 -o map.png     draw a bar of 500 m and save the picture\n"
        "  potential --view=none -o map.png 1000\n"
        "                               save the picture of a bar of 1000 m unseen\n"
        "  potential --compare --csv=map.csv 300\n"
        "                               draw, then compare with the exact potential\n"
        "                               and save every pixel's values\n"
        "\n"
        "Report bugs to <telvisco@example.org>.\n"));
}

// Where a file named path is written: its symbolic links followed (one that
// dangles, to the file it names), then made absolute and normal, so that
// names spelt differently compare equal whether or not the file exists yet;
// empty when it is a device or a pipe, into which more than one file may go.
struct Target {
  std::string path;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};
std::optional<Target> written_at(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::error_code e;
    const std::filesystem::path to = std::filesystem::read_symlink(path, e);
    if (e) break;
    path = (std::filesystem::path(path).parent_path() / to).string();
  }
  Target t;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    t.exists = true;
    t.device = st.st_dev;
    t.inode = st.st_ino;
  }
  std::error_code e;
  std::filesystem::path at = std::filesystem::absolute(path, e);
  if (e) at = path;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(at, e);
  t.path = (e ? at : canonical).lexically_normal().string();
  return t;
}

bool same_target(const Target& a, const Target& b) {
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  return a.path == b.path;
}

// What is wrong when two of the files asked for are one: the second would
// be written over the first.
std::string one_file_twice(const CommandLine& c, const char* png_name) {
  const std::optional<std::string>& png = c.options.settings.png;
  const std::pair<std::string, std::string> files[] = {
      {png_name, png.value_or("")}, {"'--csv'", c.options.csv}, {"'--figure'", c.options.figure}};
  for (std::size_t a = 0; a < std::size(files); ++a) {
    for (std::size_t b = a + 1; b < std::size(files); ++b) {
      if (files[a].second.empty() || files[b].second.empty()) continue;
      const std::optional<Target> at = written_at(files[a].second);
      const std::optional<Target> other = written_at(files[b].second);
      if (!at || !other || !same_target(*at, *other)) continue;
      // TRANSLATORS: two options (or an option and a variable) that name
      // one file, and the file's name as the second gives it (quoted).
      return cg::format(_("%s and %s name the same file, %s"), files[a].first.c_str(),
                        files[b].first.c_str(), given(files[b].second.c_str()).c_str());
    }
  }
  return "";
}

int mistake(const std::string& what) {
  if (!what.empty()) say(what);
  // TRANSLATORS: after a mistake on the command line, as GNU programs say it.
  std::fprintf(stderr, "%s\n",
               cg::terminal_text(_("Try 'potential --help' for more information.")).c_str());
  return 2;
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine c;
  // The program as the graphics layer names it.
  cg::Settings& s = c.options.settings;
  s.name = "potential";
  s.title = "potential: potencial de uma barra carregada";
  s.variable_prefix = "POTENTIAL_";
  // TRANSLATORS: what a web page shows where the probe's line goes, until
  // the pointer rests on the picture.
  s.hint = _("Point at the picture to read a pixel's potential.");
  constexpr int kLongOnly = 256;  // getopt_long's value of a row without a letter: 256 + row
  std::string letters;
  std::vector<option> longs;
  for (const Option& o : kOptions) {
    const int row = int(&o - kOptions);
    if (o.letter) letters += std::string(1, o.letter) + (o.argument ? ":" : "");
    longs.push_back(
        {o.name, o.argument ? (o.optional ? optional_argument : required_argument) : no_argument,
         nullptr, o.letter ? o.letter : kLongOnly + row});
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  // getopt_long names the program after argv[0] in its messages, and
  // reorders what it is given: a copy, named as the program is.
  std::vector<char*> args(argv, argv + argc);
  std::string name = "potential";
  if (args.empty()) args.push_back(nullptr);
  args[0] = name.data();
  args.push_back(nullptr);
  optind = 0;  // a fresh scan
  opterr = 0;  // what is wrong is said below
  int got;
  while ((got = getopt_long(int(args.size() - 1), args.data(), letters.c_str(), longs.data(),
                            nullptr)) != -1) {
    const Option* o = nullptr;
    for (const Option& row : kOptions)
      if (row.letter ? got == row.letter : got == kLongOnly + int(&row - kOptions)) o = &row;
    if (!o) {
      // A negative number, taken for options: '-50' is the options 5 and 0.
      if (std::isdigit(optopt) || optopt == '.') {
        // TRANSLATORS: the option letter (a digit) that a negative length
        // was taken for.
        c.exit = mistake(cg::format(_("invalid option -- '%c'; a negative length comes after "
                                      "'--', as in 'potential -- -50'"),
                                    optopt));
        return c;
      }
      // Anything else getopt_long says as it does, scanning again to it.
      optind = 0;
      opterr = 1;
      while (getopt_long(int(args.size() - 1), args.data(), letters.c_str(), longs.data(),
                         nullptr) != '?') {
      }
      c.exit = mistake("");
      return c;
    }
    const std::string wrong = o->take(c, optarg);
    if (!wrong.empty()) {
      c.exit = mistake(wrong);
      return c;
    }
    if (c.exit) return c;
  }
  for (int i = optind; i < int(args.size() - 1); ++i) {
    if (c.options.settings.typed) {
      // TRANSLATORS: a second length given (quoted), as GNU programs say it.
      c.exit = mistake(cg::format(_("extra operand %s"), given(args[std::size_t(i)]).c_str()));
      return c;
    }
    c.options.settings.typed = args[std::size_t(i)];
  }
  std::string twice = one_file_twice(c, "'--png'");
  if (twice.empty() && !c.options.settings.png) {
    // The variable stands for the option, as the graphics layer reads it.
    CommandLine from_variable = c;
    if (const char* png = std::getenv("POTENTIAL_PNG"); png && *png)
      from_variable.options.settings.png = png;
    twice = one_file_twice(from_variable, "POTENTIAL_PNG");
  }
  if (!twice.empty()) {
    c.exit = mistake(twice);
    return c;
  }
  if (!c.figure_only.empty() && c.options.figure.empty())
    // TRANSLATORS: an option that only a figure takes; FILE as the options'
    // argument is translated.
    c.exit = mistake(cg::format(_("'%s' is for a figure: name one with --figure=FILE (.png, .svg "
                                  "or .pdf)"),
                                c.figure_only.c_str()));
  return c;
}
