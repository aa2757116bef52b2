// The picture in the terminal when no window can open: the program in a
// pseudo-terminal of a known size, what it wrote read back into cells and
// compared with the picture it saved in the same run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drive.hpp"
#include "vt.hpp"

namespace {

struct Layout {
  const char* name;
  int rows, cols;
  bool utf8, truecolor;
  // Where the picture shows, and the pixels one cell unit stands for.
  int top, left, cell_rows, cell_cols;
  int up, down;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

// What the cells show of the picture: "" once they show it as a test wants.
using Shown =
    std::function<std::string(const Layout& t, const vt::Terminal& term,
                              const std::vector<vt::Cell>& cells, const drive::Picture& p)>;

// Runs a bar of 100 to the end in a terminal of that size and returns the
// terminal as it was when the picture was closed. The final key comes once
// the picture is saved and the cells show it (the view draws at its own
// pace).
void run_to_the_end(const Layout& t, vt::Terminal* term, drive::Picture* p, const Shown& shown,
                    const drive::Args& args = {}) {
  const std::string png = drive::temp_path(std::string(t.name) + ".png");
  drive::Env env = {"POTENTIAL_PNG=" + png, t.utf8 ? "LC_ALL=C.UTF-8" : "LC_ALL=C"};
  if (t.truecolor) env.push_back("COLORTERM=truecolor");
  drive::Pty pty(env, t.rows, t.cols, false, args);
  // The cells as the output has them so far: fed up to its last escape
  // sequence once (what follows may not be whole yet), and the rest to a
  // copy each time.
  vt::Terminal before_last(t.rows, t.cols);
  std::size_t fed = 0, looked_at = 0;
  const auto shows = [&](const std::string& out) {
    if (out.size() == looked_at || (p->width == 0 && !drive::read_png(png, p))) return false;
    looked_at = out.size();
    const std::size_t last = out.rfind('\033');
    if (last != std::string::npos && last > fed) {
      before_last.feed(out.substr(fed, last - fed));
      fed = last;
    }
    vt::Terminal now = before_last;
    now.feed(out.substr(fed));
    return now.on_alt && shown(t, now, now.alt, *p).empty();
  };
  ASSERT_TRUE(pty.run({.picture = png, .shows = shows}));
  term->feed(pty.output());
  ASSERT_TRUE(drive::read_png(png, p));
}

// The xterm colour at an index of the 6 x 6 x 6 cube or the grey ramp.
int xterm_rgb(int i) {
  static const int level[6] = {0, 95, 135, 175, 215, 255};
  if (i >= 232) {
    const int v = 8 + 10 * (i - 232);
    return v << 16 | v << 8 | v;
  }
  i -= 16;
  return level[i / 36] << 16 | level[i / 6 % 6] << 8 | level[i % 6];
}

// The colour is the palette colour: exactly, or with 256 colours the cube's
// or ramp's colour at most half a step of the cube away.
bool shows(const vt::Colour& got, const std::array<std::uint8_t, 3>& want, bool truecolor) {
  const int rgb = want[0] << 16 | want[1] << 8 | want[2];
  if (truecolor) return got.kind == vt::Colour::rgb && got.value == rgb;
  if (got.kind != vt::Colour::indexed || got.value < 16) return false;
  const int c = xterm_rgb(got.value);
  for (int shift : {16, 8, 0})
    if (std::abs(((c >> shift) & 0xff) - ((rgb >> shift) & 0xff)) > 48) return false;
  return true;
}

// Where the cells differ from the picture, each cell showing its pixel's
// palette colour as above (with half blocks, the pixel below it in the
// background); "" where they do not.
std::string differences(const Layout& t, const vt::Terminal& term,
                        const std::vector<vt::Cell>& cells, const drive::Picture& p) {
  const int per_cell = t.utf8 ? 2 : 1;
  for (int r = 0; r < t.cell_rows; ++r) {
    for (int c = 0; c < t.cell_cols; ++c) {
      const vt::Cell& cell = term.at(cells, t.top + r, t.left + c);
      // Without UTF-8 a pixel is two blanks side by side.
      const int x = c / (t.utf8 ? 1 : 2) * t.down / t.up, y = per_cell * r * t.down / t.up;
      const auto where = [&] {
        return std::string(t.name) + " cell " + std::to_string(r) + "," + std::to_string(c) +
               " pixel " + std::to_string(x) + "," + std::to_string(y);
      };
      if (cell.glyph != (t.utf8 ? "\u2580" : " ")) return where() + ": the glyph " + cell.glyph;
      const vt::Colour& colour = t.utf8 ? cell.fg : cell.bg;
      if (!shows(colour, p.palette[std::size_t(p.at(x, y))], t.truecolor))
        return where() + ": the colour " + std::to_string(colour.value);
      const int below = (per_cell * r + 1) * t.down / t.up;
      if (t.utf8 && below < 200 &&
          !shows(cell.bg, p.palette[std::size_t(p.at(x, below))], t.truecolor))
        return where() + ": below, the colour " + std::to_string(cell.bg.value);
    }
  }
  return "";
}

class TerminalView : public testing::TestWithParam<Layout> {};

TEST_P(TerminalView, ShowsThePictureInCells) {
  const Layout& t = GetParam();
  vt::Terminal term(t.rows, t.cols);
  drive::Picture p;
  run_to_the_end(t, &term, &p, differences);
  if (HasFatalFailure()) return;
  EXPECT_EQ(term.alt_entered, 1);
  EXPECT_EQ(term.alt_left, 1);
  EXPECT_FALSE(term.on_alt);
  EXPECT_TRUE(term.cursor_visible);
  ASSERT_FALSE(term.alt_when_left.empty());
  EXPECT_EQ(differences(t, term, term.alt_when_left, p), "");
  // Nothing outside the picture.
  for (int c = 0; c < t.left; ++c)
    EXPECT_EQ(term.at(term.alt_when_left, t.top, c).bg.kind, vt::Colour::none);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TerminalView,
    testing::Values(
        // Half blocks at full size; the text console's 80 x 24 shows every
        // fifth pixel; without UTF-8 two blanks a pixel, every second one, or
        // every ninth on the text console.
        Layout{"full_330x110", 110, 330, true, true, 5, 5, 100, 320, 1, 1},
        Layout{"small_80x24", 24, 80, true, true, 2, 8, 20, 64, 1, 5},
        Layout{"blanks_330x110_256_colours", 110, 330, false, false, 5, 5, 100, 320, 1, 2},
        Layout{"blanks_80x24", 24, 80, false, true, 0, 4, 23, 72, 1, 9},
        Layout{"double_650x210", 210, 650, true, true, 5, 5, 200, 640, 2, 1}),
    [](const testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

// With equipotentials, or field lines, the units (a pixel, or a cell's
// half) their lines cross are black or white, never on the bar itself (row
// 100, x = 109 to 209 for a bar of 100: its line beyond the ends is no
// boundary); every other unit shows its pixel as without them. "" when the
// cells show that.
std::string lines_marked(const Layout& t, const vt::Terminal& term,
                         const std::vector<vt::Cell>& cells, const drive::Picture& p) {
  const vt::Colour black =
      t.truecolor ? vt::Colour{vt::Colour::rgb, 0x000000} : vt::Colour{vt::Colour::indexed, 16};
  const vt::Colour white =
      t.truecolor ? vt::Colour{vt::Colour::rgb, 0xffffff} : vt::Colour{vt::Colour::indexed, 231};
  int marked = 0, on_bar = 0, other = 0;
  auto unit = [&](const vt::Colour& got, int x, int y) {
    if (shows(got, p.palette[std::size_t(p.at(x, y))], t.truecolor)) return;
    ++marked;
    on_bar += y == 100 && x >= 109 && x <= 209;
    other += !(got == black || got == white);
  };
  for (int r = 0; r < t.cell_rows; ++r) {
    for (int c = 0; c < t.cell_cols; ++c) {
      const vt::Cell& cell = term.at(cells, t.top + r, t.left + c);
      // The pixel each unit shows, as in ShowsThePictureInCells.
      if (t.utf8) {
        unit(cell.fg, c * t.down / t.up, 2 * r * t.down / t.up);
        unit(cell.bg, c * t.down / t.up, (2 * r + 1) * t.down / t.up);
      } else {
        unit(cell.bg, c / 2 * t.down / t.up, r * t.down / t.up);
      }
    }
  }
  if (marked > 300 && on_bar == 0 && other == 0) return "";
  return std::to_string(marked) + " units marked (more than 300 wanted), " +
         std::to_string(on_bar) + " on the bar itself, " + std::to_string(other) +
         " in a colour neither black nor white";
}

void expect_lines_marked(const drive::Args& args) {
  for (const Layout& t :
       {Layout{"lines_330x110", 110, 330, true, true, 5, 5, 100, 320, 1, 1},
        Layout{"lines_blanks_330x110_256_colours", 110, 330, false, false, 5, 5, 100, 320, 1, 2}}) {
    SCOPED_TRACE(t.name);
    vt::Terminal term(t.rows, t.cols);
    drive::Picture p;
    run_to_the_end(t, &term, &p, lines_marked, args);
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_FALSE(term.alt_when_left.empty());
    EXPECT_EQ(lines_marked(t, term, term.alt_when_left, p), "");
  }
}

TEST(TerminalViewContours, MarksTheEquipotentials) { expect_lines_marked({"--contours=10"}); }
TEST(TerminalViewContours, MarksTheFieldLines) { expect_lines_marked({"--field-lines=8"}); }

// Where there are no field lines to draw, a note above the picture says why.
TEST(TerminalViewContours, SaysWhyThereAreNoFieldLines) {
  const Layout t{"no_lines_80x24", 24, 80, true, true, 2, 8, 20, 64, 1, 5};
  const std::string png = drive::temp_path("no-lines.png");
  const std::string note = "no field lines: a bar of length 0 or less has no charge";
  drive::Pty pty({"POTENTIAL_PNG=" + png, "LC_ALL=C.UTF-8"}, t.rows, t.cols, false,
                 {"--field-lines"});
  ASSERT_TRUE(pty.run({.typed = "0\n", .picture = png, .shows = [&](const std::string& out) {
                         return out.find(note) != std::string::npos;
                       }}));
  vt::Terminal term(t.rows, t.cols);
  term.feed(pty.output());
  ASSERT_FALSE(term.alt_when_left.empty());
  std::string row;
  for (int c = 0; c < t.cols; ++c) row += term.at(term.alt_when_left, t.top - 1, c).glyph;
  EXPECT_NE(row.find(note), std::string::npos) << row;
}

TEST(TerminalViewFaults, TinyTerminalAndResizesWhileDrawing) {
  {
    const std::string png = drive::temp_path("tiny.png");
    drive::Pty pty({"POTENTIAL_PNG=" + png, "LC_ALL=C.UTF-8"}, 1, 1);
    EXPECT_TRUE(pty.run({.picture = png}));
  }
  {
    const std::string png = drive::temp_path("resized.png");
    drive::Pty pty({"POTENTIAL_PNG=" + png, "LC_ALL=C.UTF-8"}, 24, 80, false, drive::kEverySum);
    ASSERT_TRUE(pty.wait_for("tela):", drive::kPatience));
    pty.type("3000000\n");
    for (const auto& [r, c] : {std::pair{110, 330}, {1, 1}, {50, 100}, {24, 80}, {0, 0}}) {
      EXPECT_TRUE(pty.still_running_after(0.2));
      pty.resize(r, c);
    }
    vt::Terminal term(24, 80);
    pty.type(" ");  // stops the drawing
    ASSERT_TRUE(pty.wait_exit(drive::kPatience));
    EXPECT_TRUE(drive::exited_with(pty.status(), 0));
    EXPECT_TRUE(drive::same_modes(pty.modes(), pty.initial()));
    term.feed(pty.output());
    EXPECT_EQ(term.alt_left, 1);
    EXPECT_TRUE(term.cursor_visible);
    drive::Picture p;
    ASSERT_TRUE(drive::read_png(png, &p));
    EXPECT_EQ(p.at(318, 100), 0) << "the key did not stop the drawing";
  }
}

// A terminal of a huge size (the most a terminal can say, and one of
// thousands of cells each way): the picture shows at a size of its own,
// centred, and a key ends the run.
TEST(TerminalViewFaults, HugeTerminal) {
  for (const auto& [rows, cols] : {std::pair{65535, 65535}, {2000, 6400}}) {
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
    const std::string png = drive::temp_path("huge-" + std::to_string(rows) + ".png");
    // Under a bound on its memory, so that a view that would take more
    // fails here rather than the machine (the sanitizers take more
    // address space for themselves than any bound would leave).
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlimit bound{rlim_t(4) << 30, old.rlim_max};
    setrlimit(RLIMIT_AS, &bound);
#endif
    drive::Pty pty({"POTENTIAL_PNG=" + png, "LC_ALL=C.UTF-8", "COLORTERM=truecolor"}, rows, cols);
    setrlimit(RLIMIT_AS, &old);
    ASSERT_TRUE(pty.wait_for("tela):", drive::kPatience));
    pty.type("100\n");
    ASSERT_TRUE(pty.wait_for("\033[?1049h", drive::kPatience));
    // The picture drawn and saved, and its legend shown.
    ASSERT_TRUE(pty.wait_until(
        [&] { return drive::exists(png) && pty.output().find("120 kV") != std::string::npos; },
        drive::kPatience))
        << "no legend: the picture did not show";
    EXPECT_TRUE(pty.still_running_after(0.5));
    pty.type("k");
    ASSERT_TRUE(pty.wait_exit(drive::kPatience));
    EXPECT_TRUE(drive::exited_with(pty.status(), 0)) << pty.status();
    const std::string& out = pty.output();
    EXPECT_GT(out.rfind("\033[?1049l"), out.rfind("\033[?1049h"));
    EXPECT_NE(out.find("120 kV"), std::string::npos) << "no legend: the picture did not show";
    EXPECT_EQ(drive::layer_line(out), "");
    EXPECT_NE(out.find("Criado por Telvisco "), std::string::npos);
    EXPECT_TRUE(drive::same_modes(pty.modes(), pty.initial()));
    EXPECT_TRUE(drive::is_whole_picture(png, 100));
  }
}

// A stop or an end by a signal while the view draws, the terminal slow to
// read what it is sent: once the picture has left the alternate screen,
// nothing more of it is written (it would land on the text screen), until
// it comes back after a stop.
TEST(TerminalViewFaults, NothingDrawnAfterLeavingOnASignal) {
  constexpr char kLeave[] = "\033[?1049l", kEnter[] = "\033[?1049h", kWipe[] = "\033[0m\033[2J";
  for (const int sig : {SIGTERM, SIGTSTP}) {
    for (int run = 0; run < 6; ++run) {
      SCOPED_TRACE(std::string(sigabbrev_np(sig)) + " run " + std::to_string(run));
      drive::Pty pty({"LC_ALL=C.UTF-8", "COLORTERM=truecolor"}, 110, 330, false,
                     {"--view=terminal", drive::kEverySum[0]});
      ASSERT_TRUE(pty.wait_for("tela):", drive::kPatience));
      pty.type("3000000\n");
      ASSERT_TRUE(pty.wait_for(kEnter, drive::kPatience));
      // A resize has the whole picture and its legend drawn again, which
      // the terminal, not read past the wipe that begins it, takes slowly.
      // (The first wipe is the one of the picture's coming.)
      const std::size_t entered = pty.output().find(kWipe, pty.output().find(kEnter));
      pty.resize(109, 329);
      ASSERT_TRUE(
          pty.wait_until([&] { return pty.output().find(kWipe, entered + 1) != std::string::npos; },
                         drive::kPatience))
          << "the resize was not drawn";
      pty.signal(sig);
      if (sig == SIGTSTP) {
        // Under the tests the program is not really stopped: it goes on at
        // once, the picture comes back, and a key ends it.
        ASSERT_TRUE(pty.wait_until(
            [&] {
              const std::size_t left = pty.output().find(kLeave);
              return left != std::string::npos &&
                     pty.output().find(kEnter, left) != std::string::npos;
            },
            drive::kPatience));
        pty.type(" ");
      }
      ASSERT_TRUE(pty.wait_exit_reading_slowly(drive::kPatience));
      const std::string& out = pty.output();
      const std::size_t left = out.find(kLeave);
      ASSERT_NE(left, std::string::npos);
      const std::string after = out.substr(left + sizeof kLeave - 1);
      if (sig == SIGTERM)
        EXPECT_EQ(after.size(), 0u) << "written after leaving: " << after.substr(0, 200);
      else
        EXPECT_EQ(after.find(kEnter), 0u) << "written after leaving: " << after.substr(0, 200);
    }
  }
}

}  // namespace
