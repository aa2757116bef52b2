// A view of the screen in the terminal itself, for when no window can open
// (over SSH, on a text console): the terminal's alternate screen shows the
// 320 x 200 pixels as coloured character cells, drawn on a thread of its own.

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "keys.hpp"
#include "probe.hpp"
#include "terminal.hpp"
#include "view.hpp"

namespace cg {
namespace {

constexpr auto kFrame = std::chrono::milliseconds(33);  // at most about 30 a second

constexpr char kEnter[] = "\033[?1049h\033[?25l\033[0m\033[2J";
constexpr char kLeave[] = "\033[0m\033[?25h\033[?1049l";
constexpr char kWipe[] = "\033[0m\033[2J";
// With the probe: the terminal's title saved, the mouse reported as it
// moves (SGR reports); then reporting off and the title back.
constexpr char kMouseOn[] = "\033[22;0t\033[?1003h\033[?1006h";
constexpr char kMouseOff[] = "\033[?1003l\033[?1006l\033[23;0t";
// The saved title shown again, and saved again for the next time.
constexpr char kTitleBack[] = "\033[23;0t\033[22;0t";
constexpr auto kReprobe = std::chrono::milliseconds(250);

std::atomic<bool> g_open{false};     // a view exists
std::atomic<bool> g_shown{false};    // the alternate screen is up
std::atomic<bool> g_resized{false};  // a SIGWINCH came
std::atomic<bool> g_mouse{false};    // the mouse is reported while shown
struct sigaction g_old_winch;

void on_winch(int) { g_resized = true; }

// Runs when the terminal is restored from a signal or at exit.
void leave_if_shown() {
  if (!g_shown.exchange(false)) return;
  if (g_mouse.load()) terminal::write_raw(kMouseOff, sizeof kMouseOff - 1);
  terminal::write_raw(kLeave, sizeof kLeave - 1);
}

// Runs when a stopped program is continued: the picture comes back whole.
void enter_again() {
  if (g_open.load() && !g_shown.exchange(true)) {
    terminal::write_raw(kEnter, sizeof kEnter - 1);
    if (g_mouse.load()) terminal::write_raw(kMouseOn, sizeof kMouseOn - 1);
    g_resized = true;
  }
}

// A cell's colours as a terminal gets them.
struct Cell {
  std::uint32_t fg = ~0u, bg = ~0u;  // ~0: not drawn yet
  bool operator==(const Cell&) const = default;
};

// The nearest of the 240 fixed xterm colours (the 6 x 6 x 6 cube and the
// 24 greys); the first 16 vary from terminal to terminal.
int xterm256(Rgb c) {
  static const int level[6] = {0, 95, 135, 175, 215, 255};
  auto nearest_level = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
      if (std::abs(level[i] - v) < std::abs(level[best] - v)) best = i;
    return best;
  };
  auto dist = [](int r, int g, int b, Rgb c) {
    return (r - c.r) * (r - c.r) + (g - c.g) * (g - c.g) + (b - c.b) * (b - c.b);
  };
  const int r = nearest_level(c.r), g = nearest_level(c.g), b = nearest_level(c.b);
  int best = 16 + 36 * r + 6 * g + b;
  int best_d = dist(level[r], level[g], level[b], c);
  for (int i = 0; i < 24; ++i) {
    const int v = 8 + 10 * i;
    if (dist(v, v, v, c) < best_d) {
      best_d = dist(v, v, v, c);
      best = 232 + i;
    }
  }
  return best;
}

class TerminalView;
std::atomic<TerminalView*> g_view{nullptr};  // the open view, for the pointer's reports

class TerminalView final : public View {
 public:
  TerminalView(const Screen& s, const Palette& p, const Settings& settings, bool half, bool tc)
      : screen(s), settings(settings), half_blocks(half), truecolor(tc), probe(settings.describe) {
    for (std::size_t i = 0; i < 256; ++i)
      colours[i] = tc ? (std::uint32_t(p[i].r) << 16 | std::uint32_t(p[i].g) << 8 | p[i].b)
                      : std::uint32_t(xterm256(p[i]));
  }

  const Screen& screen;
  const Settings& settings;
  // Each palette index as the terminal gets it: 0xRRGGBB, or an xterm index.
  std::array<std::uint32_t, 256> colours;
  bool half_blocks;  // two pixels a cell, one above the other
  bool truecolor;
  Probe probe;
  std::jthread thread;
  std::mutex pause_;
  std::condition_variable_any frame_;  // a wait between frames that a stop ends

  // The layout for the terminal's size: the picture's top-left cell, its
  // size in cells, and the pixels one cell step covers (scale up or down).
  int top = 0, left = 0, rows = 0, cols = 0;
  int up = 1, down = 1;  // a pixel is `up` cells; or a cell is `down` pixels
  std::vector<Cell> shown;
  // The legend's bar on the row below the picture, its labels on the next,
  // where the terminal has them; -1 where it has not.
  int legend_row = -1, labels_row = -1;
  bool legend_drawn = false;
  // Guards the layout against the pointer's reports, which come on the
  // thread that takes keys.
  std::mutex layout_mutex;
  int pointer_x = -1, pointer_y = -1;  // the pixel under the pointer, or -1
  std::chrono::steady_clock::time_point probed_at;
  std::uint64_t probed_changes = 0;

  int cells_a_unit() const { return half_blocks ? 1 : 2; }

  void lay_out() {
    std::lock_guard lock(layout_mutex);
    int trows = 24, tcols = 80;
    terminal::size(&trows, &tcols);
    // In units of the picture: with half blocks a cell is one unit wide
    // and two tall; without, a unit is two cells side by side, so that a
    // pixel keeps its square shape in cells about twice as tall as wide.
    const int per_cell = half_blocks ? 2 : 1;
    const int tall = trows * per_cell, wide = tcols / cells_a_unit();
    up = std::min(wide / Screen::width, tall / Screen::height);
    down = 1;
    if (up < 1) {  // too small for the whole screen: sample it
      up = 1;
      down = std::max((Screen::width + wide - 1) / std::max(wide, 1),
                      (Screen::height + tall - 1) / tall);
    }
    cols = (Screen::width * up + down - 1) / down * cells_a_unit();
    const int units_tall = (Screen::height * up + down - 1) / down;
    rows = (units_tall + per_cell - 1) / per_cell;
    left = std::max(0, (tcols - cols) / 2);
    top = std::max(0, (trows - rows) / 2);
    shown.assign(std::size_t(rows * cols), Cell{});
    legend_row = settings.legend && top + rows < trows ? top + rows : -1;
    labels_row = legend_row >= 0 && legend_row + 1 < trows ? legend_row + 1 : -1;
    legend_drawn = false;
  }

  // The colour of the unit at (ux, uy): the pixel it magnifies, or the
  // top-left pixel of the block it stands for; black past the screen's edge.
  std::uint32_t colour(int ux, int uy) const {
    const int x = ux * down / up, y = uy * down / up;
    if (x >= Screen::width || y >= Screen::height) return 0;
    return colours[screen.at(x, y)];
  }

  void sgr(std::string& out, const Cell& c) const {
    auto one = [&](int which, std::uint32_t v) {
      if (truecolor)
        out += std::to_string(which) + ";2;" + std::to_string(v >> 16) + ";" +
               std::to_string((v >> 8) & 0xff) + ";" + std::to_string(v & 0xff);
      else
        out += std::to_string(which) + ";5;" + std::to_string(v);
    };
    out += "\033[";
    if (half_blocks) {
      one(38, c.fg);
      out += ';';
    }
    one(48, c.bg);
    out += 'm';
  }

  // Sends the cells that differ from what the terminal shows.
  void draw() {
    std::string out;
    Cell pen;
    int at_row = -1, at_col = -1;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        Cell cell;
        if (half_blocks) {
          cell.fg = colour(c, 2 * r);
          cell.bg = colour(c, 2 * r + 1);
        } else {
          cell.fg = 0;
          cell.bg = colour(c / 2, r);
        }
        Cell& old = shown[std::size_t(r * cols + c)];
        if (cell == old) continue;
        old = cell;
        if (r != at_row || c != at_col)
          out += "\033[" + std::to_string(top + r + 1) + ";" + std::to_string(left + c + 1) + "H";
        if (!(cell == pen)) sgr(out, cell);
        pen = cell;
        out += half_blocks ? "\u2580" : " ";
        at_row = r;
        at_col = c + 1;
      }
    }
    if (!out.empty()) terminal::write_raw(out.data(), out.size());
  }

  // The legend: the 256 indices in order across the picture's width, and
  // the labels under their places.
  void draw_legend() {
    legend_drawn = true;
    if (legend_row < 0 || cols < 1) return;
    std::string out =
        "\033[" + std::to_string(legend_row + 1) + ";" + std::to_string(left + 1) + "H";
    for (int c = 0; c < cols; ++c) {
      Cell cell;
      cell.fg = cell.bg = colours[std::size_t(c * 256 / cols)];
      sgr(out, cell);
      out += ' ';
    }
    out += "\033[0m";
    if (labels_row >= 0) {
      std::string line(std::size_t(cols), ' ');
      for (const auto& label : settings.legend_labels) {
        const int n = int(label.text.size());
        if (n > cols) continue;
        const int at = std::clamp(int(label.at * cols / 256) - n / 2, 0, cols - n);
        line.replace(std::size_t(at), std::size_t(n), label.text);
      }
      out += "\033[" + std::to_string(labels_row + 1) + ";" + std::to_string(left + 1) + "H" + line;
    }
    terminal::write_raw(out.data(), out.size());
  }

  // The pointer is over cell (row, col), counted from 1.
  void pointer(int row, int col) {
    std::lock_guard lock(layout_mutex);
    const int r = row - 1 - top, c = col - 1 - left;
    int x = -1, y = -1;
    if (r >= 0 && r < rows && c >= 0 && c < cols) {
      const int ux = half_blocks ? c : c / 2, uy = half_blocks ? 2 * r : r;
      x = ux * down / up;
      y = uy * down / up;
      if (x >= Screen::width || y >= Screen::height) x = y = -1;
    }
    if (x == pointer_x && y == pointer_y) return;
    pointer_x = x;
    pointer_y = y;
    probed_at = std::chrono::steady_clock::now();
    probed_changes = screen.changes();
    if (x >= 0)
      probe.point(x, y);
    else
      probe.leave();
  }

  // The probe's newest line in the terminal's title; a resting pointer's
  // pixel described again now and then while the picture grows.
  void show_probe() {
    {
      std::lock_guard lock(layout_mutex);
      if (pointer_x >= 0 && std::chrono::steady_clock::now() - probed_at >= kReprobe &&
          screen.changes() != probed_changes) {
        probed_at = std::chrono::steady_clock::now();
        probed_changes = screen.changes();
        probe.point(pointer_x, pointer_y);
      }
    }
    if (auto line = probe.take()) {
      const std::string out = line->empty() ? std::string(kTitleBack)
                                            : "\033]2;" + probe_title(settings, *line) + "\007";
      terminal::write_raw(out.data(), out.size());
    }
  }

  void run(std::stop_token stop) {
    std::uint64_t drawn = ~std::uint64_t(0);
    while (!stop.stop_requested()) {
      if (g_resized.exchange(false)) {
        terminal::write_raw(kWipe, sizeof kWipe - 1);
        lay_out();
        drawn = ~std::uint64_t(0);
      }
      const std::uint64_t changes = screen.changes();
      if (changes != drawn) {
        drawn = changes;
        draw();
      }
      if (!legend_drawn) draw_legend();
      if (g_mouse.load()) show_probe();
      std::unique_lock lock(pause_);
      frame_.wait_for(lock, stop, kFrame, [] { return false; });
    }
  }

  std::string close() override {
    thread.request_stop();
    if (thread.joinable()) thread.join();
    sigaction(SIGWINCH, &g_old_winch, nullptr);
    g_open = false;
    leave_if_shown();  // the mouse no longer reported, then its last reports taken
    keys::set_pointer(nullptr);
    g_mouse = false;
    g_view = nullptr;
    return "";
  }
};

}  // namespace

std::unique_ptr<View> open_terminal_view(const ViewOpening& opening, std::string* why) {
  if (!terminal::output_is_tty()) {
    *why = "standard output is not a terminal";
    return nullptr;
  }
  if (!terminal::takes_sequences()) {
    *why = "the terminal shows no colour (TERM is unset or dumb)";
    return nullptr;
  }
  const char* colorterm = std::getenv("COLORTERM");
  const bool truecolor = colorterm && (std::strcmp(colorterm, "truecolor") == 0 ||
                                       std::strcmp(colorterm, "24bit") == 0);
  auto view = std::make_unique<TerminalView>(opening.screen, opening.palette, opening.settings,
                                             terminal::locale_is_utf8(), truecolor);

  terminal::add_restore_hook(leave_if_shown, enter_again);
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &g_old_winch);
  g_resized = false;
  g_open = true;
  g_shown = true;
  terminal::write_raw(kEnter, sizeof kEnter - 1);
  view->lay_out();
  // The probe, where the terminal reports the mouse (one that does not
  // ignores the request).
  if (opening.settings.describe) {
    g_view = view.get();
    keys::set_pointer([](int row, int col) { g_view.load()->pointer(row, col); });
    g_mouse = true;
    terminal::write_raw(kMouseOn, sizeof kMouseOn - 1);
  }
  TerminalView* v = view.get();
  try {
    view->thread = std::jthread([v](std::stop_token stop) { v->run(stop); });
  } catch (const std::system_error& e) {
    view->close();
    *why = std::string("no thread for the terminal view: ") + e.what();
    return nullptr;
  }
  return view;
}

}  // namespace cg
