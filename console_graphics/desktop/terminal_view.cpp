// A view of the screen in the terminal itself, for when no window can open
// (over SSH, on a text console): the terminal's alternate screen shows the
// 320 x 200 pixels as coloured character cells, drawn on a thread of its own.

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "keys.hpp"
#include "language.hpp"
#include "platform.hpp"
#include "terminal.hpp"

namespace cg {
namespace {

constexpr auto kFrame = std::chrono::milliseconds(33);  // at most about 30 a second
// The most cells the picture takes, whatever the terminal's size (up to
// 65535 x 65535 cells): half blocks at four times, blanks at twice.
constexpr long kMostCells = 1L << 19;

constexpr char kEnter[] = "\033[?1049h\033[?25l\033[0m\033[2J";
constexpr char kLeave[] = "\033[0m\033[?25h\033[?1049l";
constexpr char kWipe[] = "\033[0m\033[2J";
// With the probe: the terminal's title saved, the mouse reported as it
// moves (SGR reports); then reporting off and the title back.
constexpr char kMouseOn[] = "\033[22;0t\033[?1003h\033[?1006h";
constexpr char kMouseOff[] = "\033[?1003l\033[?1006l\033[23;0t";
// The saved title shown again, and saved again for the next time.
constexpr char kTitleBack[] = "\033[23;0t\033[22;0t";

class TerminalView;

// What the signal handlers and the terminal's restoration steps share with
// the view (they run with no view at hand); one view at a time.
struct Shared {
  std::atomic<bool> open{false};     // a view exists
  std::atomic<bool> shown{false};    // the alternate screen is up
  std::atomic<bool> resized{false};  // a SIGWINCH came
  std::atomic<bool> mouse{false};    // the mouse is reported while shown
  struct sigaction old_winch {};
  // The view's thread writes nothing while `quiet` holds (the picture is
  // leaving, or has left, the alternate screen), and `writing` holds while
  // it writes, so that leaving waits for that write to end.
  std::atomic<bool> quiet{false};
  std::atomic<bool> writing{false};
  std::atomic<TerminalView*> view{nullptr};  // the open view, for the pointer's reports
};
Shared g_shared;

void on_winch(int) { g_shared.resized = true; }

// Runs when the terminal is restored from a signal or at exit: no more of
// the picture once the text screen is back.
void leave_if_shown() {
  g_shared.quiet = true;
  if (!g_shared.shown.exchange(false)) return;
  // At most a couple of seconds for a write in flight (a terminal that
  // has stopped reading would keep it for ever).
  const timespec ms{0, 1000000};
  for (int i = 0; i < 2000 && g_shared.writing.load(); ++i) nanosleep(&ms, nullptr);
  if (g_shared.mouse.load()) terminal::write_raw(kMouseOff, sizeof kMouseOff - 1);
  terminal::write_raw(kLeave, sizeof kLeave - 1);
}

// Runs when a stopped program is continued: the picture comes back whole.
void enter_again() {
  if (g_shared.open.load() && !g_shared.shown.exchange(true)) {
    terminal::write_raw(kEnter, sizeof kEnter - 1);
    if (g_shared.mouse.load()) terminal::write_raw(kMouseOn, sizeof kMouseOn - 1);
    g_shared.resized = true;
    g_shared.quiet = false;
  }
}

// Writes bytes for the view's thread, a few kilobytes at a time, each cut
// before an escape sequence or a character: the rest is dropped once the
// picture is leaving or the view is closing. False when it was.
bool send(const std::string& out, const std::stop_token& stop) {
  constexpr std::size_t kPiece = 4096;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.size();
    if (end - at > kPiece) {
      end = out.rfind('\033', at + kPiece);
      if (end == std::string::npos || end <= at) {
        end = at + kPiece;
        while (end > at + 1 && (static_cast<unsigned char>(out[end]) & 0xc0) == 0x80) --end;
      }
    }
    g_shared.writing = true;
    const bool go_on = !g_shared.quiet.load() && !stop.stop_requested();
    if (go_on) terminal::write_raw(out.data() + at, end - at);
    g_shared.writing = false;
    if (!go_on) return false;
    at = end;
  }
  return true;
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

class TerminalView final : public View {
 public:
  TerminalView(const ViewOpening& opening, bool half, bool tc)
      : screen_(opening.screen),
        settings_(opening.settings),
        hooks_(opening.hooks),
        hover_(opening.hover),
        probe_line_(opening.probe_line),
        half_blocks_(half),
        truecolor_(tc) {
    const Palette& p = opening.palette;
    for (std::size_t i = 0; i < 256; ++i) {
      colours_[i] = tc ? (std::uint32_t(p[i].r) << 16 | std::uint32_t(p[i].g) << 8 | p[i].b)
                       : std::uint32_t(xterm256(p[i]));
      // Over a light colour a line is black, else white.
      const bool light = 299 * p[i].r + 587 * p[i].g + 114 * p[i].b > 140000;
      marked_[i] = light ? (tc ? 0x000000u : 16u) : (tc ? 0xffffffu : 231u);
    }
  }

  // Starts the view's thread: "", or why it could not.
  std::string start();
  std::string close() override;
  // The pointer is over cell (row, col), counted from 1.
  void pointer(int row, int col);
  void lay_out();

 private:
  void run(std::stop_token stop);
  void draw_until(const std::stop_token& stop);
  void draw(const std::stop_token& stop);
  void draw_legend(const std::stop_token& stop);
  void draw_note(const std::stop_token& stop);
  void show_probe(const std::stop_token& stop);
  void mark_lines();
  std::uint32_t colour(int ux, int uy) const;
  void sgr(std::string& out, const Cell& c) const;
  int cells_a_unit() const { return half_blocks_ ? 1 : 2; }

  const Screen& screen_;
  const Settings& settings_;
  const Hooks& hooks_;
  const std::function<void(int, int)> hover_;
  const std::function<std::optional<std::string>()> probe_line_;
  // Each palette index as the terminal gets it: 0xRRGGBB, or an xterm index.
  std::array<std::uint32_t, 256> colours_;
  std::array<std::uint32_t, 256> marked_;  // and where a line of the overlay crosses it
  const bool half_blocks_;                 // two pixels a cell, one above the other
  const bool truecolor_;
  std::jthread thread_;
  std::mutex pause_;
  std::condition_variable_any frame_;  // a wait between frames that a stop ends

  // The layout for the terminal's size: the picture's top-left cell, its
  // size in cells, and the pixels one cell step covers (scale up or down).
  // Guarded against the pointer's reports, which come on the thread that
  // takes keys.
  std::mutex layout_mutex_;
  int top_ = 0, left_ = 0, rows_ = 0, cols_ = 0;
  int up_ = 1, down_ = 1;  // a pixel is `up` cells; or a cell is `down` pixels
  std::vector<Cell> shown_;
  // The legend's bar on the row below the picture, its labels on the next,
  // where the terminal has them; -1 where it has not.
  int legend_row_ = -1, labels_row_ = -1;
  bool legend_drawn_ = false;
  // The overlay's note on the row above the picture, else below it and its
  // legend, where the terminal has one; -1 where it has not.
  int note_row_ = -1;
  bool note_drawn_ = false;
  // The overlay's lines, as of the screen drawn last, and the units they
  // cross (units_wide_ a row).
  Hooks::Overlay overlay_;
  std::vector<bool> crossed_;
  int units_wide_ = 0;
  std::string trouble_;  // why the view's thread stopped before its time
};

void TerminalView::lay_out() {
  std::lock_guard lock(layout_mutex_);
  int trows = 24, tcols = 80;
  terminal::size(&trows, &tcols);
  // In units of the picture: with half blocks a cell is one unit wide and
  // two tall; without, a unit is two cells side by side, so that a pixel
  // keeps its square shape in cells about twice as tall as wide.
  const int per_cell = half_blocks_ ? 2 : 1;
  const int tall = trows * per_cell, wide = tcols / cells_a_unit();
  up_ = std::min(wide / Screen::width, tall / Screen::height);
  down_ = 1;
  if (up_ < 1) {  // too small for the whole screen: sample it
    up_ = 1;
    down_ = std::max((Screen::width + wide - 1) / std::max(wide, 1),
                     (Screen::height + tall - 1) / tall);
  }
  const long cells_at_1 = long(Screen::width) * cells_a_unit() * Screen::height / per_cell;
  while (up_ > 1 && cells_at_1 * up_ * up_ > kMostCells) --up_;
  cols_ = (Screen::width * up_ + down_ - 1) / down_ * cells_a_unit();
  const int units_tall = (Screen::height * up_ + down_ - 1) / down_;
  rows_ = (units_tall + per_cell - 1) / per_cell;
  left_ = std::max(0, (tcols - cols_) / 2);
  top_ = std::max(0, (trows - rows_) / 2);
  shown_.assign(std::size_t(rows_ * cols_), Cell{});
  legend_row_ = settings_.legend && top_ + rows_ < trows ? top_ + rows_ : -1;
  labels_row_ = legend_row_ >= 0 && legend_row_ + 1 < trows ? legend_row_ + 1 : -1;
  legend_drawn_ = false;
  const int below = std::max({top_ + rows_, legend_row_ + 1, labels_row_ + 1});
  note_row_ = top_ > 0 ? top_ - 1 : below < trows ? below : -1;
  note_drawn_ = false;
}

// The units the overlay's lines cross: a unit covers the pixels it
// magnifies or the block it stands for. None shows a pixel of the box kept
// clear.
void TerminalView::mark_lines() {
  units_wide_ = cols_ / cells_a_unit();
  const int units_tall = half_blocks_ ? 2 * rows_ : rows_;
  crossed_.assign(std::size_t(units_wide_) * std::size_t(units_tall), false);
  const double per_pixel = double(up_) / double(down_);  // units a pixel
  auto mark = [&](const Hooks::Segment& g) {
    const double dx = double(g.x1) - double(g.x0), dy = double(g.y1) - double(g.y0);
    // Steps of at most half a unit along the segment.
    const double span = std::max(std::fabs(dx), std::fabs(dy)) * per_pixel;
    const int n = int(std::min(std::ceil(span * 2), 1e6)) + 1;
    for (int k = 0; k <= n; ++k) {
      const double t = double(k) / double(n);
      const double ux = std::floor((double(g.x0) + t * dx) * per_pixel);
      const double uy = std::floor((double(g.y0) + t * dy) * per_pixel);
      if (ux < 0 || uy < 0 || ux >= units_wide_ || uy >= units_tall) continue;
      const int x = int(ux) * down_ / up_, y = int(uy) * down_ / up_;
      if (y >= overlay_.clear_from && y < overlay_.clear_to && x >= overlay_.clear_left &&
          x < overlay_.clear_right)
        continue;
      crossed_[std::size_t(uy) * std::size_t(units_wide_) + std::size_t(ux)] = true;
    }
  };
  for (const Hooks::Segment& g : overlay_.lines) mark(g);
  for (const Hooks::Segment& g : overlay_.streamlines) mark(g);
  for (const Hooks::Arrowhead& a : overlay_.arrowheads) {  // their outlines
    mark({a.tip.x, a.tip.y, a.left.x, a.left.y});
    mark({a.left.x, a.left.y, a.right.x, a.right.y});
    mark({a.right.x, a.right.y, a.tip.x, a.tip.y});
  }
}

// The colour of the unit at (ux, uy): the pixel it magnifies, or the
// top-left pixel of the block it stands for, marked where a line crosses
// it; black past the screen's edge.
std::uint32_t TerminalView::colour(int ux, int uy) const {
  const int x = ux * down_ / up_, y = uy * down_ / up_;
  if (x >= Screen::width || y >= Screen::height) return 0;
  const std::size_t unit = std::size_t(uy) * std::size_t(units_wide_) + std::size_t(ux);
  if (unit < crossed_.size() && crossed_[unit]) return marked_[screen_.at(x, y)];
  return colours_[screen_.at(x, y)];
}

void TerminalView::sgr(std::string& out, const Cell& c) const {
  auto one = [&](int which, std::uint32_t v) {
    if (truecolor_)
      out += std::to_string(which) + ";2;" + std::to_string(v >> 16) + ";" +
             std::to_string((v >> 8) & 0xff) + ";" + std::to_string(v & 0xff);
    else
      out += std::to_string(which) + ";5;" + std::to_string(v);
  };
  out += "\033[";
  if (half_blocks_) {
    one(38, c.fg);
    out += ';';
  }
  one(48, c.bg);
  out += 'm';
}

// Sends the cells that differ from what the terminal shows.
void TerminalView::draw(const std::stop_token& stop) {
  if (hooks_.overlay) mark_lines();
  std::string out;
  Cell pen;
  int at_row = -1, at_col = -1;
  for (int r = 0; r < rows_ && !stop.stop_requested(); ++r) {
    for (int c = 0; c < cols_; ++c) {
      Cell cell;
      if (half_blocks_) {
        cell.fg = colour(c, 2 * r);
        cell.bg = colour(c, 2 * r + 1);
      } else {
        cell.fg = 0;
        cell.bg = colour(c / 2, r);
      }
      Cell& old = shown_[std::size_t(r * cols_ + c)];
      if (cell == old) continue;
      old = cell;
      if (r != at_row || c != at_col)
        out += "\033[" + std::to_string(top_ + r + 1) + ";" + std::to_string(left_ + c + 1) + "H";
      if (!(cell == pen)) sgr(out, cell);
      pen = cell;
      out += half_blocks_ ? "\u2580" : " ";
      at_row = r;
      at_col = c + 1;
    }
  }
  send(out, stop);
}

// The legend: the 256 indices in order across the picture's width, and the
// labels under their places.
void TerminalView::draw_legend(const std::stop_token& stop) {
  legend_drawn_ = true;
  if (legend_row_ < 0 || cols_ < 1) return;
  std::string out =
      "\033[" + std::to_string(legend_row_ + 1) + ";" + std::to_string(left_ + 1) + "H";
  for (int c = 0; c < cols_; ++c) {
    Cell cell;
    cell.fg = cell.bg = colours_[std::size_t(c * 256 / cols_)];
    sgr(out, cell);
    out += ' ';
  }
  out += "\033[0m";
  if (labels_row_ >= 0) {
    std::string line(std::size_t(cols_), ' ');
    for (const auto& label : settings_.legend_labels) {
      const int n = int(label.text.size());
      if (n > cols_) continue;
      const int at = std::clamp(int(label.at * cols_ / 256) - n / 2, 0, cols_ - n);
      line.replace(std::size_t(at), std::size_t(n), label.text);
    }
    out += "\033[" + std::to_string(labels_row_ + 1) + ";" + std::to_string(left_ + 1) + "H" + line;
  }
  send(out, stop);
}

// The overlay's note (UTF-8), centred over the picture, cut to its width
// in characters, in the terminal's character set.
void TerminalView::draw_note(const std::stop_token& stop) {
  note_drawn_ = true;
  if (note_row_ < 0 || cols_ < 1) return;
  std::size_t end = 0;
  int shown = 0;
  for (; end < overlay_.note.size(); ++end) {
    if ((static_cast<unsigned char>(overlay_.note[end]) & 0xC0) == 0x80) continue;
    if (shown == cols_) break;
    ++shown;
  }
  const std::string note = terminal::from_utf8(overlay_.note.substr(0, end));
  const int at = left_ + (cols_ - shown) / 2;
  send("\033[0m\033[" + std::to_string(note_row_ + 1) + ";" + std::to_string(at + 1) + "H" + note,
       stop);
}

void TerminalView::pointer(int row, int col) {
  int x = -1, y = -1;
  {
    std::lock_guard lock(layout_mutex_);
    const int r = row - 1 - top_, c = col - 1 - left_;
    if (r >= 0 && r < rows_ && c >= 0 && c < cols_) {
      const int ux = half_blocks_ ? c : c / 2, uy = half_blocks_ ? 2 * r : r;
      x = ux * down_ / up_;
      y = uy * down_ / up_;
    }
  }
  if (x >= Screen::width || y >= Screen::height) x = y = -1;
  hover_(x, y);
}

// The probe's newest line in the terminal's title.
void TerminalView::show_probe(const std::stop_token& stop) {
  if (auto line = probe_line_())
    send(line->empty() ? std::string(kTitleBack)
                       : "\033]2;" + terminal::from_utf8(probe_title(settings_, *line)) + "\007",
         stop);
}

void TerminalView::run(std::stop_token stop) {
  try {
    draw_until(stop);
  } catch (const std::bad_alloc&) {
    trouble_ = tr("the terminal view stopped: no memory for the picture's cells");
  }
}

void TerminalView::draw_until(const std::stop_token& stop) {
  std::uint64_t drawn = ~std::uint64_t(0);
  while (!stop.stop_requested()) {
    if (g_shared.resized.exchange(false)) {
      send(kWipe, stop);
      lay_out();
      drawn = ~std::uint64_t(0);
    }
    const std::uint64_t changes = screen_.changes();
    if (changes != drawn) {
      drawn = changes;
      if (hooks_.overlay) overlay_ = hooks_.overlay({});  // its lines: no text here
      draw(stop);
    }
    if (!legend_drawn_) draw_legend(stop);
    if (!note_drawn_ && !overlay_.note.empty()) draw_note(stop);
    if (g_shared.mouse.load()) show_probe(stop);
    std::unique_lock lock(pause_);
    frame_.wait_for(lock, stop, kFrame, [] { return false; });
  }
}

std::string TerminalView::start() {
  try {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  } catch (const std::system_error& e) {
    close();
    return format(tr("no thread for the terminal view: %s"), e.what());
  }
  return "";
}

std::string TerminalView::close() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  sigaction(SIGWINCH, &g_shared.old_winch, nullptr);
  g_shared.open = false;
  leave_if_shown();  // the mouse no longer reported, then its last reports taken
  keys::set_pointer(nullptr);
  g_shared.mouse = false;
  g_shared.view = nullptr;
  return trouble_;
}

}  // namespace

std::unique_ptr<View> open_terminal_view(const ViewOpening& opening, std::string* why) {
  if (!terminal::output_is_tty()) {
    *why = tr("standard output is not a terminal");
    return nullptr;
  }
  if (!terminal::takes_sequences()) {
    *why = tr("the terminal shows no colour (TERM is unset or dumb)");
    return nullptr;
  }
  const char* colorterm = std::getenv("COLORTERM");
  const bool truecolor = colorterm && (std::strcmp(colorterm, "truecolor") == 0 ||
                                       std::strcmp(colorterm, "24bit") == 0);
  auto view = std::make_unique<TerminalView>(opening, terminal::locale_is_utf8(), truecolor);

  terminal::add_restore_hook(leave_if_shown, enter_again);
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &g_shared.old_winch);
  g_shared.resized = false;
  g_shared.open = true;
  g_shared.shown = true;
  g_shared.quiet = false;
  terminal::write_raw(kEnter, sizeof kEnter - 1);
  try {
    view->lay_out();
  } catch (const std::bad_alloc&) {
    view->close();
    *why = tr("no memory for the picture's cells");
    return nullptr;
  }
  // The probe, where the terminal reports the mouse (one that does not
  // ignores the request).
  if (opening.hooks.describe) {
    g_shared.view = view.get();
    keys::set_pointer([](int row, int col) { g_shared.view.load()->pointer(row, col); });
    g_shared.mouse = true;
    terminal::write_raw(kMouseOn, sizeof kMouseOn - 1);
  }
  *why = view->start();
  if (!why->empty()) return nullptr;
  return view;
}

}  // namespace cg
