// The whole program, driven as a student drives it: the dialogue and keys in
// a pseudo-terminal, the picture read back from the PNG it saves.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "drive.hpp"
#include "evaluator/column_evaluator.hpp"
#include "field.hpp"

namespace {

using drive::Env;

const std::string kBanner =
    "Orvandale\n"
    "Halmiretto\n"
    "Sprovenza\n"
    "Disciplina: F\xA1sica Computacional\n"
    "Prof. Dr. Quirandel (quirandel@example.org)\n"
    "Aluno: Telvisco <telvisco@example.org>\n"
    "Gr\xA0"
    "fico do potencial numa barra cuja distribui\x87\xC6o de cargas varia linearmente\n"
    "com o comprimento do bast\xC6o\n\n"
    "Digite o comprimento da barra (1 m -> 1 pixel)\n"
    "(OBS: A barra encontra-se no centro da tela):";
const std::string kClosing =
    "Gr\xA0"
    "fico do potencial numa barra cuja distribui\x87\xC6o de cargas varia linearmente\n"
    "com o comprimento do bast\xC6o\n"
    "Finalizado em 22-Julho-2000\n"
    "Criado por Telvisco <telvisco@example.org>";
// Clearing: what shows scrolls into the scrollback, then home and erase.
const std::string kClear = "\033[H\033[2J";
const std::string kScrollAway = "\033[24;1H" + std::string(24, '\n');
const std::string kYellowAddress = "\033[93m<telvisco@example.org>\033[39m";

// The terminal turns each line break the program writes into CR LF.
std::string as_terminal_shows(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(Program, TextBytesWithoutTerminalInTheCLocale) {
  const std::string png = drive::temp_path("c-locale.png");
  const drive::Batch b = drive::run_batch("100\n", {"POTENTIAL_PNG=" + png});
  EXPECT_TRUE(drive::exited_with(b.status, 0)) << b.err;
  // No terminal: no clearing, no colour, the bytes exactly as written.
  EXPECT_EQ(b.out, kBanner + kClosing);
  EXPECT_EQ(b.err, "");
}

TEST(Program, TextInUtf8UnderAUtf8Locale) {
  const std::string png = drive::temp_path("utf8.png");
  const drive::Batch b = drive::run_batch("100\n", {"LC_ALL=C.UTF-8", "POTENTIAL_PNG=" + png});
  EXPECT_TRUE(drive::exited_with(b.status, 0)) << b.err;
  EXPECT_NE(b.out.find("Disciplina: F\xC3\xADsica Computacional\n"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("Gr\xC3\xA1"
                       "fico do potencial numa barra cuja distribui\xC3\xA7\xC3\xA3o"),
            std::string::npos);
  EXPECT_NE(b.out.find("com o comprimento do bast\xC3\xA3o\nFinalizado"), std::string::npos);
}

TEST(Program, WholePictureOfABarOf100) {
  const std::string png = drive::temp_path("bar100.png");
  const drive::Batch b = drive::run_batch("100\n", {"POTENTIAL_PNG=" + png});
  ASSERT_TRUE(drive::exited_with(b.status, 0)) << b.err;
  EXPECT_TRUE(drive::is_whole_picture(png, 100));
  drive::Picture p;
  ASSERT_TRUE(drive::read_png(png, &p));
  // The bar from x = 109 to 209 on screen row 100, and the design's pixels.
  for (int c = 109; c <= 208; ++c) EXPECT_EQ(p.at(c, 100), 255) << c;
  EXPECT_EQ(p.at(209, 100), 83);
  EXPECT_EQ(p.at(108, 100), 16);
  EXPECT_EQ(p.at(159, 99), 79);
  EXPECT_EQ(p.at(1, 1), 4);
  // The palette is the VGA default: index 4 is red, 32 blue, 255 black.
  ASSERT_EQ(p.palette.size(), 256u);
  EXPECT_EQ(p.palette[4], (std::array<std::uint8_t, 3>{170, 0, 0}));
  EXPECT_EQ(p.palette[14], (std::array<std::uint8_t, 3>{255, 255, 85}));
  EXPECT_EQ(p.palette[32], (std::array<std::uint8_t, 3>{0, 0, 255}));
  EXPECT_EQ(p.palette[247], (std::array<std::uint8_t, 3>{45, 49, 65}));
  EXPECT_EQ(p.palette[255], (std::array<std::uint8_t, 3>{0, 0, 0}));
}

TEST(Program, WhatIsNotANumberKeepsTheBarOf300) {
  for (const std::string input : {"abc\n", ""}) {
    const std::string png = drive::temp_path("bar300.png");
    const drive::Batch b = drive::run_batch(input, {"POTENTIAL_PNG=" + png});
    ASSERT_TRUE(drive::exited_with(b.status, 0)) << b.err;
    drive::Picture p;
    ASSERT_TRUE(drive::read_png(png, &p));
    EXPECT_EQ(p.at(159, 99), 255) << "input '" << input << "'";
    EXPECT_EQ(p.at(159, 90), 175);
    EXPECT_EQ(p.at(159, 50), 93);
    EXPECT_EQ(p.at(310, 100), 232);
  }
}

TEST(Program, DialogueInATerminal) {
  const std::string png = drive::temp_path("dialogue.png");
  drive::Pty t({"POTENTIAL_PNG=" + png});
  ASSERT_TRUE(t.wait_for("tela):", 10));
  // A freshly cleared screen, then the banner and the prompt, nothing else.
  EXPECT_EQ(t.output(), as_terminal_shows(kScrollAway) + kClear + as_terminal_shows(kBanner));
  // After the whole picture nothing happens until a key.
  ASSERT_TRUE(t.run({.typed = "100\n", .picture = png, .drawing = 1.5, .key = "q"}));
  const std::string& out = t.output();
  // The closing text on a cleared screen, the address last in yellow.
  const std::size_t closing = out.rfind(kClear);
  ASSERT_NE(closing, std::string::npos);
  EXPECT_EQ(out.substr(closing + kClear.size()),
            as_terminal_shows(kClosing.substr(0, kClosing.find('<'))) + kYellowAddress);
  EXPECT_TRUE(drive::is_whole_picture(png, 100));
}

TEST(Program, KeyWaitingAtTheStartEndsWithNothingDrawn) {
  const std::string png = drive::temp_path("waiting-key.png");
  drive::Pty t({"POTENTIAL_PNG=" + png});
  ASSERT_TRUE(t.wait_for("tela):", 10));
  t.type("100\nx");  // the x is typed ahead of the picture
  ASSERT_TRUE(t.wait_exit(10)) << "a second key was needed";
  EXPECT_TRUE(drive::exited_with(t.status(), 0));
  drive::Picture p;
  ASSERT_TRUE(drive::read_png(png, &p));
  for (std::uint8_t i : p.index) ASSERT_EQ(i, 0);
}

// Columns drawn form a run from the left, each one whole (a long bar leaves
// no pixel at 0); the rest is empty. Sampled rows are checked against the
// field model, which takes seconds a pixel for such a bar.
int drawn_columns(const drive::Picture& p, float l) {
  int drawn = 0;
  while (drawn < 318 && p.at(drawn + 1, 100) != 0) ++drawn;
  for (int c = 1; c <= 318; ++c)
    for (int r = 1; r <= 198; ++r)
      if (c <= drawn)
        EXPECT_NE(p.at(c, r), 0) << c << "," << r;
      else
        EXPECT_EQ(p.at(c, r), 0) << c << "," << r;
  for (int c : {1, drawn})
    for (int r : {1, 100, 198})
      EXPECT_EQ(p.at(c, r), drive::expected_cor(l, c, r)) << c << "," << r;
  return drawn;
}

TEST(Program, KeyDuringALongDrawingStopsItAfterTheColumn) {
  // On one core the program computes one group of columns after another,
  // and the whole picture takes minutes. Once a pixel of its first column
  // is drawn (the probe, resting on it, says so in the terminal's title), a
  // key ends the drawing after the column being drawn.
  const float l = 1000000;
  const std::string png = drive::temp_path("stopped.png");
  drive::Pty t({"POTENTIAL_PNG=" + png, "LC_ALL=C.UTF-8"}, 110, 330, true, drive::kEverySum);
  ASSERT_TRUE(t.wait_for("tela):", drive::kPatience));
  t.type("1000000\n");
  ASSERT_TRUE(t.wait_for("\033[?1003h", drive::kPatience)) << "the mouse is not asked for";
  // Pixel (1, 100): at full size the picture's cells begin at row and
  // column 6, two rows of pixels a cell.
  t.type("\033[<35;7;56M");
  const std::string about = "\033]2;potential: x=1 y=100 | ";
  ASSERT_TRUE(t.wait_until(
      [&] {
        const std::string& out = t.output();
        const std::size_t at = out.rfind(about);
        return at != std::string::npos && out.find('\a', at) != std::string::npos &&
               out.compare(at + about.size(), 9, "not drawn") != 0;
      },
      drive::kPatience))
      << "the first column was never drawn";
  t.type(" ");
  ASSERT_TRUE(t.wait_exit(drive::kPatience)) << "the key did not stop the drawing";
  EXPECT_TRUE(drive::exited_with(t.status(), 0));
  EXPECT_TRUE(drive::same_modes(t.modes(), t.initial()));
  drive::Picture p;
  ASSERT_TRUE(drive::read_png(png, &p));
  const int drawn = drawn_columns(p, l);
  EXPECT_GE(drawn, 1);
  EXPECT_LT(drawn, 318);
}

// Leaves the running program no address space for another thread's stack;
// false when it cannot.
bool no_room_for_threads(pid_t pid) {
  long pages = 0;
  if (std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlimit limit{rlim_t(pages) * 4096 + (4 << 20), RLIM_INFINITY};
  return pages != 0 && prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}

// The threads the program runs now.
int threads_of(pid_t pid) {
  int n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(Program, KeyWithoutThreadsStopsTheDrawingWithinAColumn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need far more address space than the limit leaves";
#endif
  // With no thread to be had, the program's own thread computes the
  // columns: for a bar of ten million, the first group of columns takes
  // seconds of processor time. A key typed meanwhile ends the drawing
  // there, before its first column is drawn.
  const std::string png = drive::temp_path("no-threads.png");
  drive::Pty t({"POTENTIAL_PNG=" + png}, 24, 80, false, {"--compare", "--view=none"});
  ASSERT_TRUE(t.wait_for("tela):", 10));
  ASSERT_TRUE(no_room_for_threads(t.pid()));
  t.type("10000000\n");
  while (t.cpu_seconds() < 0.3) ASSERT_TRUE(t.still_running_after(0.02));
  ASSERT_EQ(threads_of(t.pid()), 1);
  t.type(" ");
  ASSERT_TRUE(t.wait_exit(60)) << "the key did not stop the drawing";
  EXPECT_TRUE(drive::exited_with(t.status(), 0)) << t.output();
  drive::Picture p;
  ASSERT_TRUE(drive::read_png(png, &p));
  for (std::uint8_t i : p.index) ASSERT_EQ(i, 0) << "a column was drawn";
}

TEST(Program, CtrlCDuringTheDrawingInterruptsAndRestoresTheTerminal) {
  drive::Pty t({"POTENTIAL_PNG=" + drive::temp_path("interrupted.png")}, 24, 80, false,
               drive::kEverySum);
  ASSERT_TRUE(t.wait_for("tela):", 10));
  t.type("3000000\n");
  EXPECT_TRUE(t.still_running_after(1.0));
  t.type("\x03");
  ASSERT_TRUE(t.wait_exit(10));
  EXPECT_TRUE(WIFSIGNALED(t.status()) && WTERMSIG(t.status()) == SIGINT) << t.status();
  EXPECT_TRUE(drive::same_modes(t.modes(), t.initial()));
}

TEST(Program, CtrlCAtTheFinalKeyIsAnOrdinaryKey) {
  const std::string png = drive::temp_path("ctrl-c-key.png");
  drive::Pty t({"POTENTIAL_PNG=" + png});
  ASSERT_TRUE(t.run({.typed = "10\n", .picture = png, .key = "\x03"}));
  EXPECT_NE(t.output().find("Finalizado em"), std::string::npos);
}

// A terminal that takes no escape sequences gets none: no clearing, no
// colour, no picture in cells; the text is plain, the address last.
TEST(Program, PlainTextOnATerminalWithoutSequences) {
  for (const char* term : {"TERM=dumb", "TERM="}) {
    drive::Pty t({term, "POTENTIAL_PNG=" + drive::temp_path("dumb.png")});
    ASSERT_TRUE(t.run()) << term;
    // The banner, the echo of what was typed, the closing text: nothing else.
    EXPECT_EQ(t.output(), as_terminal_shows(kBanner + "100\n" + kClosing)) << term;
  }
}

TEST(Program, GraphicsThatCannotStartAreReported) {
  // No display, a terminal that shows no colour, and no picture file: the
  // text goes on, as on a PC whose driver would not load, but the failure is
  // said and the status tells.
  drive::Pty t({"TERM=dumb"});
  ASSERT_TRUE(t.run({.status = 1})) << "the final key was not awaited";
  const std::string& out = t.output();
  EXPECT_NE(out.find("cannot open the graphics screen"), std::string::npos);
  EXPECT_NE(out.find("POTENTIAL_PNG"), std::string::npos);
  EXPECT_NE(out.find("; a key ends the program\r\n"), std::string::npos) << out;
  // The closing text follows below the typed number, on the same screen.
  EXPECT_NE(out.find("tela):100\r\n"), std::string::npos);
  EXPECT_NE(out.find("Criado por Telvisco <telvisco@example.org>"), std::string::npos);

  // The same with no terminal at all, and with a view setting that means
  // nothing.
  const drive::Batch b = drive::run_batch("100\n", {});
  EXPECT_TRUE(drive::exited_with(b.status, 1));
  EXPECT_EQ(b.out, kBanner + kClosing);
  EXPECT_EQ(b.err.find("potential: cannot open the graphics screen: "), 0u) << b.err;
  EXPECT_EQ(b.err.find('\n'), b.err.size() - 1) << "one line";
  const drive::Batch typo = drive::run_batch(
      "100\n", {"POTENTIAL_VIEW=terminl", "POTENTIAL_PNG=" + drive::temp_path("typo.png")});
  EXPECT_TRUE(drive::exited_with(typo.status, 1));
  EXPECT_NE(typo.err.find("POTENTIAL_VIEW=terminl is not one of window, terminal, none"),
            std::string::npos)
      << typo.err;
}

}  // namespace
