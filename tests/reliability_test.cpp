// Whatever a student types, and whatever happens to the run, the program ends
// cleanly (or draws and can be stopped), and the terminal is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "drive.hpp"
#include "vt.hpp"

namespace {

struct Typed {
  const char* name;
  std::string input;  // typed at the prompt
  float l;            // the bar it must draw
};

void PrintTo(const Typed& t, std::ostream* os) { *os << t.name; }

const float kInf = std::numeric_limits<float>::infinity();

class TypedAtThePrompt : public testing::TestWithParam<Typed> {};

TEST_P(TypedAtThePrompt, DrawsTheRightBarAndEndsCleanly) {
  const Typed& t = GetParam();
  const std::string png = drive::temp_path(std::string(t.name) + ".png");
  drive::Pty pty({"POTENTIAL_PNG=" + png});
  // The picture is drawn, then the program waits for the final key.
  ASSERT_TRUE(pty.run({.typed = t.input}));
  EXPECT_NE(pty.output().find("Criado por Telvisco "), std::string::npos);
  EXPECT_TRUE(drive::is_whole_picture(png, t.l));
}

INSTANTIATE_TEST_SUITE_P(
    Input, TypedAtThePrompt,
    testing::Values(Typed{"letters", "abc\n", 300}, Typed{"end_of_input", "\x04", 300},
                    Typed{"number_then_junk", "100abc\n", 100},
                    Typed{"blanks_around", "  100  xyz\n", 100},
                    Typed{"not_text", std::string("\0\xff\x1b[A\x1b]0;x\x07\n", 12), 300},
                    Typed{"zero", "0\n", 0}, Typed{"minus_zero", "-0\n", -0.0f},
                    Typed{"negative", "-5\n", -5}, Typed{"quarter", "0.25\n", 0.25f},
                    Typed{"two_and_a_half", "2.5\n", 2.5f}, Typed{"tiny", "1e-30\n", 1e-30f},
                    Typed{"hexadecimal", "0x1p4\n", 16}, Typed{"beyond_float", "1e39\n", kInf},
                    Typed{"beyond_float_negative", "-1e39\n", -kInf}, Typed{"inf", "inf\n", kInf},
                    Typed{"nan", "nan\n", std::numeric_limits<float>::quiet_NaN()},
                    Typed{"positions_stop_advancing", "1e8\n", 1e8f}),
    [](const testing::TestParamInfo<Typed>& i) { return std::string(i.param.name); });

TEST(Input, BlankLinesKeepThePromptWaiting) {
  const std::string png = drive::temp_path("blank-lines.png");
  drive::Pty pty({"POTENTIAL_PNG=" + png});
  ASSERT_TRUE(pty.wait_for("tela):", 10));
  pty.type("\n\n\n");
  EXPECT_TRUE(pty.still_running_after(0.5));
  ASSERT_TRUE(pty.run({.typed = "xyz\n"}));
  EXPECT_TRUE(drive::is_whole_picture(png, 300));
}

TEST(Input, ALineOfAMegabyte) {
  // Through a pipe: a terminal's line holds only 4 KiB.
  const std::string png = drive::temp_path("megabyte.png");
  const drive::Batch b =
      drive::run_batch(std::string(1 << 20, '7') + "\n", {"POTENTIAL_PNG=" + png});
  EXPECT_TRUE(drive::exited_with(b.status, 0)) << b.err;
  EXPECT_TRUE(drive::is_whole_picture(png, kInf));  // so long a number reads as infinity
}

TEST(Input, ALongDrawingStopsAtAKey) {
  const std::string png = drive::temp_path("1e7.png");
  drive::Pty pty({"POTENTIAL_PNG=" + png}, 24, 80, false, drive::kEverySum);
  ASSERT_TRUE(pty.run({.typed = "1e7\n", .drawing = 1.0, .key = " ", .seconds = 120}));
  drive::Picture p;
  ASSERT_TRUE(drive::read_png(png, &p));
  EXPECT_EQ(p.at(318, 100), 0) << "the drawing was not stopped";
}

// ---- Signals -----------------------------------------------------------------

struct Ending {
  int sig;
  bool at_final_key;
};

void PrintTo(const Ending& e, std::ostream* os) {
  *os << sigabbrev_np(e.sig) << (e.at_final_key ? " at the final key" : " while drawing");
}

class SignalEndsTheRun : public testing::TestWithParam<Ending> {};

TEST_P(SignalEndsTheRun, RestoresTheTerminalAndEndsByTheSignal) {
  const Ending e = GetParam();
  drive::Pty pty({"POTENTIAL_PNG=" + drive::temp_path("signal.png")}, 24, 80, false,
                 drive::kEverySum);
  ASSERT_TRUE(pty.wait_for("tela):", 10));
  pty.type(e.at_final_key ? "10\n" : "3000000\n");
  EXPECT_TRUE(pty.still_running_after(1.0));
  EXPECT_FALSE(drive::same_modes(pty.modes(), pty.initial()))
      << "no raw mode while graphics are up";
  pty.signal(e.sig);
  ASSERT_TRUE(pty.wait_exit(10));
  EXPECT_TRUE(WIFSIGNALED(pty.status()) && WTERMSIG(pty.status()) == e.sig) << pty.status();
  EXPECT_TRUE(drive::same_modes(pty.modes(), pty.initial()));
  // The picture was in the terminal: its alternate screen is left, the
  // cursor shown again.
  vt::Terminal term(24, 80);
  term.feed(pty.output());
  EXPECT_EQ(term.alt_entered, 1);
  EXPECT_FALSE(term.on_alt);
  EXPECT_TRUE(term.cursor_visible);
}

INSTANTIATE_TEST_SUITE_P(Faults, SignalEndsTheRun,
                         testing::Values(Ending{SIGTERM, false}, Ending{SIGHUP, false},
                                         Ending{SIGINT, false}, Ending{SIGQUIT, false},
                                         Ending{SIGTERM, true}, Ending{SIGHUP, true},
                                         Ending{SIGINT, true}),
                         [](const testing::TestParamInfo<Ending>& i) {
                           return std::string(sigabbrev_np(i.param.sig)) +
                                  (i.param.at_final_key ? "_at_final_key" : "_while_drawing");
                         });

// Ctrl-Z: the terminal is given back as it was, and when the program goes on
// it takes raw mode and its picture back. The program runs as under a shell
// with job control, so that it is really stopped between the two steps.
TEST(Faults, StoppedAndContinuedTheTerminalFollows) {
  drive::Pty pty({"POTENTIAL_PNG=" + drive::temp_path("stopped.png")}, 24, 80, false,
                 drive::kEverySum, true);
  ASSERT_TRUE(pty.wait_for("tela):", 10));
  pty.type("3000000\n");
  EXPECT_TRUE(pty.still_running_after(0.5));
  pty.signal(SIGTSTP);
  EXPECT_TRUE(pty.still_running_after(0.5));
  ASSERT_TRUE(pty.stopped()) << "SIGTSTP did not stop the program";
  EXPECT_TRUE(drive::same_modes(pty.modes(), pty.initial())) << "stopped in raw mode";
  pty.signal(SIGCONT);
  EXPECT_TRUE(pty.still_running_after(0.5));
  EXPECT_FALSE(pty.stopped());
  EXPECT_FALSE(drive::same_modes(pty.modes(), pty.initial())) << "raw mode did not come back";
  vt::Terminal term(24, 80);
  term.feed(pty.output());
  EXPECT_EQ(term.alt_left, 1) << "the picture was not put away";
  EXPECT_EQ(term.alt_entered, 2) << "the picture did not come back";
  EXPECT_FALSE(term.cursor_visible);

  pty.type(" ");
  ASSERT_TRUE(pty.wait_exit(30));
  EXPECT_TRUE(drive::exited_with(pty.status(), 0));
  EXPECT_TRUE(drive::same_modes(pty.modes(), pty.initial()));
  vt::Terminal after(24, 80);
  after.feed(pty.output());
  EXPECT_EQ(after.alt_left, 2);
  EXPECT_TRUE(after.cursor_visible);
}

// Ctrl-Z at the final key hands the terminal back too, and the wait goes on
// where it was; Ctrl-C there stays an ordinary key.
TEST(Faults, CtrlZAtTheFinalKeySuspends) {
  drive::Pty pty({"POTENTIAL_PNG=" + drive::temp_path("ctrl-z.png")}, 24, 80, false, {}, true);
  ASSERT_TRUE(pty.wait_for("tela):", 10));
  pty.type("10\n");
  EXPECT_TRUE(pty.still_running_after(1.0));
  pty.type("\x1a");
  EXPECT_TRUE(pty.still_running_after(0.5)) << "Ctrl-Z was taken as the final key";
  ASSERT_TRUE(pty.stopped()) << "Ctrl-Z did not stop the program";
  EXPECT_TRUE(drive::same_modes(pty.modes(), pty.initial())) << "stopped in raw mode";
  pty.signal(SIGCONT);
  EXPECT_TRUE(pty.still_running_after(0.5));
  EXPECT_FALSE(pty.stopped());
  vt::Terminal term(24, 80);
  term.feed(pty.output());
  EXPECT_EQ(term.alt_left, 1) << "the picture was not put away";
  EXPECT_EQ(term.alt_entered, 2) << "the picture did not come back";
  pty.type("k");
  ASSERT_TRUE(pty.wait_exit(10)) << "the wait did not go on after the stop";
  EXPECT_TRUE(drive::exited_with(pty.status(), 0));
  EXPECT_TRUE(drive::same_modes(pty.modes(), pty.initial()));
}

// ---- The picture cannot be written -------------------------------------------------

TEST(Faults, PictureThatCannotBeWritten) {
  std::string read_only = drive::temp_path("read-only.png");
  {
    std::ofstream(read_only) << "old";
    chmod(read_only.c_str(), 0444);
  }
  // Root may write any file: a file of a read-only file system stands in.
  if (geteuid() == 0) read_only = "/proc/version";
  const struct {
    std::string target, cause;
  } cases[] = {
      {drive::temp_path("no-such-folder/map.png"), "No such file or directory"},
      {"/dev/full", "No space left on device"},
      {read_only, geteuid() == 0 ? "the folder /proc takes no new files" : "Permission denied"},
  };
  for (const auto& [target, cause] : cases) {
    drive::Pty pty({"POTENTIAL_PNG=" + target});
    ASSERT_TRUE(pty.run({.status = 1})) << target;
    EXPECT_NE(pty.output().find("potential: cannot save the picture to " + target + ": " + cause),
              std::string::npos)
        << pty.output();
    drive::Picture p;
    EXPECT_FALSE(drive::read_png(target, &p)) << target << " looks like a picture";
  }
  if (geteuid() != 0) {
    std::ifstream f(read_only);
    std::string kept;
    f >> kept;
    EXPECT_EQ(kept, "old");
  }
  // Nothing half-written is left beside the targets either.
  EXPECT_EQ(std::system(("ls " + drive::temp_path("") + " | grep -q 'png\\.' ").c_str()) == 0,
            false);
}

// A symbolic link keeps standing and the picture goes to the file it names,
// whether that file is there already or not.
TEST(Faults, PictureThroughASymbolicLink) {
  for (const bool target_exists : {true, false}) {
    const std::string dir = drive::temp_path(target_exists ? "link-to-file" : "dangling-link");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string link = dir + "/map.png", target = dir + "/target.png";
    if (target_exists) std::ofstream(target) << "old";
    ASSERT_EQ(symlink("target.png", link.c_str()), 0);
    const drive::Batch b = drive::run_batch("100\n", {"POTENTIAL_PNG=" + link});
    EXPECT_TRUE(drive::exited_with(b.status, 0)) << b.err;
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    EXPECT_TRUE(drive::is_whole_picture(target, 100)) << (target_exists ? "existing" : "dangling");
  }
}

// A view asked for that cannot open is said, and the picture is still saved.
TEST(Faults, ViewAskedForThatCannotOpen) {
  const struct {
    const char* view;
    std::string why;
  } cases[] = {
      {"window", "the window view cannot open (no display"},
      {"terminal", "the terminal view cannot open (standard output is not a terminal)"},
  };
  for (const auto& [view, why] : cases) {
    const std::string png = drive::temp_path(std::string("forced-") + view + ".png");
    const drive::Batch b =
        drive::run_batch("100\n", {std::string("POTENTIAL_VIEW=") + view, "POTENTIAL_PNG=" + png});
    EXPECT_TRUE(drive::exited_with(b.status, 1)) << view << ": " << b.status;
    EXPECT_EQ(b.err.find("potential: " + why), 0u) << b.err;
    EXPECT_EQ(b.err.find('\n'), b.err.size() - 1) << "one line: " << b.err;
    EXPECT_TRUE(drive::is_whole_picture(png, 100)) << view;
  }
}

TEST(Faults, OutputClosedOrBroken) {
  // The text has nowhere to go: the picture is still drawn and saved, and
  // the run ends with a line that says so and status 1.
  for (const drive::Output how : {drive::Output::closed, drive::Output::broken}) {
    const std::string png = drive::temp_path("output-gone.png");
    std::remove(png.c_str());
    const drive::Batch b = drive::run_batch("100\n", {"POTENTIAL_PNG=" + png}, 30, how);
    const char* name = how == drive::Output::closed ? "closed" : "broken";
    EXPECT_TRUE(drive::exited_with(b.status, 1)) << name << ": status " << b.status;
    EXPECT_EQ(b.err.find("potential: cannot write the text to standard output: "), 0u)
        << name << ": " << b.err;
    EXPECT_EQ(b.err.find('\n'), b.err.size() - 1) << name << ": one line";
    EXPECT_TRUE(drive::is_whole_picture(png, 100)) << name;
  }
}

}  // namespace
