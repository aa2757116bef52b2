// The operations of console_graphics.hpp, over the terminal, the in-memory
// screen and its views.
#include "console_graphics.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "png.hpp"
#include "screen.hpp"
#include "terminal.hpp"
#include "terminal_view.hpp"
#include "window.hpp"

namespace cg {
namespace {

int g_status = 0;
Settings g_settings;

// The picture file this run saves, or null.
const char* png_path() {
  if (g_settings.png) return g_settings.png->empty() ? nullptr : g_settings.png->c_str();
  const char* png = std::getenv("POTENTIAL_PNG");
  return png && *png ? png : nullptr;
}

void report(const std::string& what) {
  std::fflush(stdout);
  const std::string line = "potential: " + what + "\n";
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

// ---- Keys from the window --------------------------------------------------

// A pipe the window writes one byte a key into; polled beside the terminal.
int g_window_keys[2] = {-1, -1};

void open_window_keys() {
  if (g_window_keys[0] >= 0) return;
  if (pipe2(g_window_keys, O_CLOEXEC | O_NONBLOCK) != 0) g_window_keys[0] = g_window_keys[1] = -1;
}

// ---- Graphics state ----------------------------------------------------------

struct Driver {
  std::string name;
  int (*detect)();
};
constexpr int kFirstUserDriver = 10;  // numbers below are the built-in drivers'
std::vector<Driver> g_drivers;

struct Graphics {
  Screen screen;
  std::unique_ptr<Window> window;
  std::unique_ptr<TerminalView> terminal_view;
};
std::unique_ptr<Graphics> g_graphics;
int g_colour = 7;  // the console's ordinary colour
bool g_text_colour_set = false;

bool window_open() { return g_graphics && g_graphics->window; }

// The view this run asks for: POTENTIAL_VIEW, else the first that opens.
enum class View { automatic, window, terminal, none };

View view_setting(std::string* why) {
  const char* v = g_settings.view ? g_settings.view->c_str() : std::getenv("POTENTIAL_VIEW");
  if (!v || !*v) return View::automatic;
  if (std::strcmp(v, "window") == 0) return View::window;
  if (std::strcmp(v, "terminal") == 0) return View::terminal;
  if (std::strcmp(v, "none") == 0) return View::none;
  *why = std::string("POTENTIAL_VIEW=") + v + " is not one of window, terminal, none";
  return View::none;
}

// Opens the views in the order window, terminal; true when the screen can
// be shown or saved.
bool start_svga256() {
  auto g = std::make_unique<Graphics>();
  std::string why;
  const View view = view_setting(&why);
  if (!why.empty()) {
    report("cannot open the graphics screen: " + why);
    return false;
  }
  const bool saving = png_path() != nullptr;
  if (view == View::automatic || view == View::window) {
    std::string reason;
    open_window_keys();
    g->window = Window::open(g->screen, vga_palette(), g_window_keys[1], &reason);
    if (!g->window) why = "no window can open (" + reason + ")";
  }
  if (!g->window && (view == View::automatic || view == View::terminal)) {
    std::string reason;
    g->terminal_view = TerminalView::open(g->screen, vga_palette(), &reason);
    if (!g->terminal_view) why += (why.empty() ? "" : ", ") + ("no terminal view (" + reason + ")");
  }
  if (!g->window && !g->terminal_view && !saving) {
    if (why.empty()) why = "no view was asked for";
    report("cannot open the graphics screen: " + why +
           "; set POTENTIAL_PNG=file.png to draw the picture into a file without a display");
    return false;
  }
  g_graphics = std::move(g);
  return true;
}

}  // namespace

// ---- Settings --------------------------------------------------------------

void configure(const Settings& settings) { g_settings = settings; }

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
    n = std::vscanf(fmt, args);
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
  pollfd fds[2] = {{terminal::key_fd(), POLLIN, 0}, {g_window_keys[0], POLLIN, 0}};
  if (!window_open()) fds[1].fd = -1;
  if (poll(fds, 2, 0) <= 0) return 0;
  return (fds[0].revents | fds[1].revents) != 0;
}

int getch() {
  const int tty = terminal::key_fd();
  pollfd fds[2] = {{tty, POLLIN, 0}, {window_open() ? g_window_keys[0] : -1, POLLIN, 0}};
  if (fds[0].fd < 0 && fds[1].fd < 0) return 0;  // no key can ever come
  terminal::enter_raw();
  terminal::set_signal_keys_as_bytes(true);
  int key = 0;
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;  // a signal that did not end us: wait on
      break;
    }
    unsigned char buf[64];
    if (fds[1].revents & POLLIN) {
      if (read(fds[1].fd, buf, 1) == 1) key = buf[0];
      break;
    }
    if (fds[0].revents) {
      // One key's bytes arrive together (an arrow is ESC [ A): take them all.
      const ssize_t n = read(tty, buf, sizeof buf);
      if (n > 0) key = buf[0];
      break;  // also at the end of the terminal, which no key can follow
    }
  }
  terminal::set_signal_keys_as_bytes(false);
  if (!g_graphics) terminal::leave_raw();
  return key;
}

// ---- Graphics --------------------------------------------------------------

int installuserdriver(const char* name, int (*detect)()) {
  g_drivers.push_back({name, detect});
  return kFirstUserDriver + int(g_drivers.size()) - 1;
}

void initgraph(std::int16_t* graphdriver, std::int16_t* graphmode, const char*) {
  if (g_graphics) return;
  int chosen = -1, mode = 0;
  if (*graphdriver == DETECT) {
    for (std::size_t i = 0; i < g_drivers.size() && chosen < 0; ++i) {
      const int m = g_drivers[i].detect ? g_drivers[i].detect() : -1;
      if (m >= 0) {
        chosen = int(i);
        mode = m;
      }
    }
  } else {
    chosen = *graphdriver - kFirstUserDriver;
    mode = *graphmode;
  }
  if (chosen < 0 || chosen >= int(g_drivers.size())) {
    report("cannot open the graphics screen: no graphics driver answered");
    return;
  }
  if (strcasecmp(g_drivers[std::size_t(chosen)].name.c_str(), "SVGA256") != 0) {
    report("cannot open the graphics screen: there is no driver named \"" +
           g_drivers[std::size_t(chosen)].name + "\"");
    return;
  }
  if (mode != 0) {
    report("cannot open the graphics screen: SVGA256 has no mode " + std::to_string(mode));
    return;
  }
  *graphdriver = std::int16_t(kFirstUserDriver + chosen);
  *graphmode = std::int16_t(mode);
  if (start_svga256()) terminal::enter_raw();
}

int getmaxx() { return g_graphics ? Screen::width - 1 : 0; }
int getmaxy() { return g_graphics ? Screen::height - 1 : 0; }

void putpixel(int x, int y, int colour) {
  if (g_graphics) g_graphics->screen.put(x, y, colour);
}

void closegraph() {
  if (!g_graphics) return;
  g_graphics->window.reset();
  g_graphics->terminal_view.reset();
  const char* png = png_path();
  std::string why;
  const bool saved = !png || save_png(g_graphics->screen, vga_palette(), png, &why);
  g_graphics.reset();
  terminal::leave_raw();
  terminal::clear();
  if (!saved) report(std::string("cannot save the picture to ") + png + ": " + why);
}

int exit_status() { return g_status; }

}  // namespace cg
