// The operations of console_graphics.hpp, over the terminal, the key source,
// the in-memory screen and the table of views.
#include "console_graphics.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "file.hpp"
#include "keys.hpp"
#include "png.hpp"
#include "screen.hpp"
#include "terminal.hpp"
#include "view.hpp"

namespace cg {
namespace {

int g_status = 0;
Settings g_settings;

void report(const std::string& what) {
  std::fflush(stdout);
  const std::string line = (g_settings.name.empty() ? "" : g_settings.name + ": ") + what + "\n";
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Standard error is gone as well: the exit status still tells.
  }
  g_status = 1;
}

std::string format(const char* fmt, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, again);
  va_end(again);
  std::string s(std::size_t(n > 0 ? n : 0), '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, args);
  return s;
}

// The program's variable of this name, or null.
const char* variable(const char* name) {
  if (g_settings.variable_prefix.empty()) return nullptr;
  return std::getenv((g_settings.variable_prefix + name).c_str());
}

// The run's settings as the views get them: what configure gave, else the
// environment; an empty picture file is none.
Settings resolved_settings() {
  Settings s = g_settings;
  if (!s.png) {
    const char* png = variable("PNG");
    if (png) s.png = png;
  }
  if (s.png && s.png->empty()) s.png.reset();
  if (!s.view) {
    const char* view = variable("VIEW");
    if (view && *view) s.view = view;
  }
  if (s.view && s.view->empty()) s.view.reset();
  return s;
}

// ---- Graphics state ----------------------------------------------------------

struct Graphics {
  Settings settings;
  Screen screen;
  std::unique_ptr<View> view;
  // The files asked for, once written: the screen as it was then (its
  // count of changes), and a line for each that could not be.
  bool saved = false;
  std::uint64_t saved_changes = 0;
  std::vector<std::string> unsaved;
};
std::unique_ptr<Graphics> g_graphics;
int g_colour = 7;  // the console's ordinary colour
bool g_text_colour_set = false;

// A line on standard error that tells, but is no failure.
void note(const std::string& what) {
  std::fflush(stdout);
  const std::string line = (g_settings.name.empty() ? "" : g_settings.name + ": ") + what + "\n";
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Nowhere to tell it: it was only a note.
  }
}

// What a line about the final key adds, when a key can come.
std::string key_ends() { return terminal::key_fd() >= 0 ? "; a key ends the program" : ""; }

// Says that the graphics screen cannot open, and that the run goes on to
// its final key.
void cannot_open(const std::string& why) {
  report("cannot open the graphics screen: " + why + key_ends());
}

// Writes the files the run asks for (the picture, then the others) from the
// screen as it is now; what fails is kept, to be said once the views have
// closed. Returns, for each file, where it went or that it did not.
std::string save_files(Graphics& g) {
  g.unsaved.clear();
  std::string where;
  const auto saved = [&](const std::string& what, const std::string& path, bool ok,
                         const std::string& why) {
    where += (where.empty() ? "" : ", ") + what +
             (ok ? " is saved to " : " could not be saved to ") + path;
    if (!ok) g.unsaved.push_back("cannot save " + what + " to " + path + ": " + why);
  };
  if (g.settings.png) {
    std::string why;
    const bool ok = save_png(g.screen, vga_palette(), g.settings.png->c_str(), &why);
    saved("the picture", *g.settings.png, ok, why);
  }
  for (const Settings::File& file : g.settings.files) {
    std::string why, text;
    try {
      text = file.contents();
    } catch (const std::exception& e) {  // it could not be made
      saved(file.what, file.path, false, e.what());
      continue;
    }
    const bool ok = replace_file(
        file.path,
        [&](std::FILE* f, std::string* e) {
          if (std::fwrite(text.data(), 1, text.size(), f) == text.size()) return true;
          *e = std::strerror(errno);
          return false;
        },
        &why);
    saved(file.what, file.path, ok, why);
  }
  g.saved = true;
  g.saved_changes = g.screen.changes();
  return where;
}

// What the drawing is still made for when no view shows it, as the end of
// a line about the view ("; the picture is still saved to map.png"); "" when
// nothing is asked of it.
std::string drawn_unseen_for(const Settings& s) {
  if (s.png) return "; the picture is still saved to " + *s.png;
  if (!s.files.empty()) return "; " + s.files[0].what + " is still saved to " + s.files[0].path;
  if (s.drawing_used) return "; the picture is still drawn, unseen";
  return "";
}

// Opens the view asked for, else the first of the table that opens; true
// when the screen can be shown or saved. A view asked for that cannot open,
// or that is not in the table, is said, and the picture is still drawn into
// memory when something is asked of it (a file, the program's own use).
bool start_svga256() {
  auto g = std::make_unique<Graphics>();
  g->settings = resolved_settings();
  const std::optional<std::string>& asked = g->settings.view;
  std::string names;
  bool known = !asked;
  for (const ViewKind& kind : views()) {
    names += (names.empty() ? "" : ", ") + std::string(kind.name);
    known = known || *asked == kind.name;
  }
  const std::string unseen = drawn_unseen_for(g->settings);
  if (!known) {
    const std::string wrong =
        g_settings.variable_prefix + "VIEW=" + *asked + " is not one of " + names;
    if (unseen.empty()) {
      cannot_open(wrong);
      return false;
    }
    report(wrong + unseen);
    g_graphics = std::move(g);
    return true;
  }
  const ViewOpening opening{g->screen, vga_palette(), g->settings};
  std::string why;
  for (const ViewKind& kind : views()) {
    if (g->view) break;
    if (asked && *asked != kind.name) continue;
    std::string reason;
    g->view = kind.open(opening, &reason);
    if (!g->view) {
      why += (why.empty() ? "" : ", ") +
             ("the " + std::string(kind.name) + " view cannot open (" + reason + ")");
    }
  }
  if (!g->view && asked && !unseen.empty()) {
    report(why + unseen + key_ends());
  } else if (!g->view) {
    const std::string& prefix = g_settings.variable_prefix;
    cannot_open(why + (prefix.empty() ? ""
                                      : "; set " + prefix +
                                            "PNG=file.png to draw the picture into a file "
                                            "without a display"));
    return false;
  }
  g_graphics = std::move(g);
  return true;
}

}  // namespace

// ---- Settings --------------------------------------------------------------

void configure(const Settings& settings) {
  g_settings = settings;
  name_temporary_files(settings.name);
}

// ---- Console ---------------------------------------------------------------

int scanf(const char* fmt, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, fmt);
  int n;
  if (g_settings.typed) {
    const std::string echo = *g_settings.typed + "\n";
    terminal::write_cp850(echo.data(), echo.size());
    n = std::vsscanf(g_settings.typed->c_str(), fmt, args);
  } else {
    n = terminal::scan(fmt, args);
  }
  va_end(args);
  return n;
}

void printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string s = format(fmt, args);
  va_end(args);
  terminal::write_cp850(s.data(), s.size());
}

void clrscr() { terminal::clear(); }

void textcolor(int colour) {
  g_colour = colour & 15;
  g_text_colour_set = true;
}

void cprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string s = format(fmt, args);
  va_end(args);
  if (g_text_colour_set) terminal::set_colour(g_colour);
  terminal::write_cp850(s.data(), s.size());
  if (g_text_colour_set) terminal::reset_colour();
}

int kbhit() {
  if (g_graphics && g_graphics->view) g_graphics->view->present();
  return keys::waiting();
}

int getch() {
  if (g_graphics && g_graphics->view) g_graphics->view->present();
  if (g_graphics && !g_graphics->saved) {
    // The screen is finished once the program waits for a key: the files
    // asked for are there while it waits. With no view asked to show the
    // picture, the wait would otherwise be silent.
    const std::string where = save_files(*g_graphics);
    if (g_graphics->settings.view == "none" && !key_ends().empty() && !where.empty())
      note(where + key_ends());
  }
  return keys::take();
}

// ---- Graphics --------------------------------------------------------------

int installuserdriver(const char* name, int (*detect)()) { return drivers::install(name, detect); }

void initgraph(std::int16_t* graphdriver, std::int16_t* graphmode, const char*) {
  if (g_graphics) return;
  drivers::Choice chosen;
  std::string why;
  if (!drivers::choose(*graphdriver, *graphmode, &chosen, &why)) {
    cannot_open(why);
    return;
  }
  *graphdriver = std::int16_t(chosen.driver);
  *graphmode = std::int16_t(chosen.mode);
  if (start_svga256()) terminal::enter_raw();
}

int getmaxx() { return g_graphics ? Screen::width - 1 : 0; }
int getmaxy() { return g_graphics ? Screen::height - 1 : 0; }

void putpixel(int x, int y, int colour) {
  if (g_graphics) g_graphics->screen.put(x, y, colour);
}

void closegraph() {
  if (!g_graphics) return;
  const std::string lost = g_graphics->view ? g_graphics->view->close() : "";
  g_graphics->view.reset();
  // Saved at the final key, unless no key was waited for or the screen
  // changed after it.
  if (!g_graphics->saved || g_graphics->screen.changes() != g_graphics->saved_changes)
    save_files(*g_graphics);
  const std::vector<std::string> unsaved = std::move(g_graphics->unsaved);
  g_graphics.reset();
  terminal::leave_raw();
  terminal::clear();
  if (!lost.empty()) report(lost);
  for (const std::string& line : unsaved) report(line);
}

int exit_status() {
  static bool told = false;
  if (terminal::output_error() && !told) {
    told = true;
    report(std::string("cannot write the text to standard output: ") +
           std::strerror(terminal::output_error()));
  }
  return g_status;
}

}  // namespace cg
