// Whatever a student types, and whatever happens to the run, the program ends
// cleanly (or draws and can be stopped), and the terminal is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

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
  ASSERT_TRUE(pty.run({.typed = t.input, .picture = png}));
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
  ASSERT_TRUE(pty.wait_for("tela):", drive::kPatience));
  pty.type("\n\n\n");
  EXPECT_TRUE(pty.still_running_after(0.5));
  EXPECT_FALSE(drive::exists(png)) << "blank lines were taken for a length";
  ASSERT_TRUE(pty.run({.typed = "xyz\n", .picture = png}));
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
  *os << drive::signal_name(e.sig) << (e.at_final_key ? " at the final key" : " while drawing");
}

std::vector<Ending> endings() {
  std::vector<Ending> all;
  for (int sig : drive::ending_signals())
    for (bool at_final_key : {false, true}) all.push_back({sig, at_final_key});
  return all;
}

// Every signal that ends the program, while it draws in the terminal and at
// its final key: the terminal is as it was (its modes, the text screen, the
// cursor, the mouse no longer reported), and the program ends by that
// signal.
class SignalEndsTheRun : public testing::TestWithParam<Ending> {};

TEST_P(SignalEndsTheRun, RestoresTheTerminalAndEndsByTheSignal) {
  const Ending e = GetParam();
  const std::string png = drive::temp_path("signal-" + drive::signal_name(e.sig) +
                                           (e.at_final_key ? "-key" : "") + ".png");
  drive::Pty pty({"POTENTIAL_PNG=" + png}, 24, 80, false, drive::kEverySum);
  ASSERT_TRUE(pty.wait_for("tela):", drive::kPatience));
  pty.type(e.at_final_key ? "10\n" : "3000000\n");
  // Graphics are up (the terminal raw); at the final key the picture is
  // saved too.
  ASSERT_TRUE(pty.wait_until([&] { return pty.raw() && (!e.at_final_key || drive::exists(png)); },
                             drive::kPatience))
      << "no raw mode while graphics are up";
  pty.signal(e.sig);
  ASSERT_TRUE(pty.wait_exit(drive::kPatience));
  EXPECT_TRUE(WIFSIGNALED(pty.status()) && WTERMSIG(pty.status()) == e.sig) << pty.status();
  EXPECT_TRUE(drive::same_modes(pty.modes(), pty.initial()));
  // The picture was in the terminal: its alternate screen is left, the
  // cursor shown again, the mouse no longer reported.
  const std::string& out = pty.output();
  vt::Terminal term(24, 80);
  term.feed(out);
  EXPECT_EQ(term.alt_entered, 1);
  EXPECT_FALSE(term.on_alt);
  EXPECT_TRUE(term.cursor_visible);
  EXPECT_GT(out.rfind("\033[?1003l"), out.rfind("\033[?1003h")) << "the mouse is still reported";
}

INSTANTIATE_TEST_SUITE_P(Faults, SignalEndsTheRun, testing::ValuesIn(endings()),
                         [](const testing::TestParamInfo<Ending>& i) {
                           return drive::signal_name(i.param.sig) +
                                  (i.param.at_final_key ? "_at_final_key" : "_while_drawing");
                         });

// Whether the program's picture in the terminal was put away and then shown
// again.
bool shown_again(const std::string& output) {
  vt::Terminal term(24, 80);
  term.feed(output);
  return term.alt_left == 1 && term.alt_entered == 2;
}

// Ctrl-Z: the terminal is given back as it was, and when the program goes on
// it takes raw mode and its picture back. The program runs as under a shell
// with job control, so that it is really stopped between the two steps.
TEST(Faults, StoppedAndContinuedTheTerminalFollows) {
  drive::Pty pty({"POTENTIAL_PNG=" + drive::temp_path("stopped.png")}, 24, 80, false,
                 drive::kEverySum, true);
  ASSERT_TRUE(pty.wait_for("tela):", drive::kPatience));
  pty.type("3000000\n");
  ASSERT_TRUE(pty.wait_until([&] { return pty.raw(); }, drive::kPatience)) << "no graphics";
  pty.signal(SIGTSTP);
  ASSERT_TRUE(pty.wait_until([&] { return pty.stopped(); }, drive::kPatience))
      << "SIGTSTP did not stop the program";
  EXPECT_FALSE(pty.raw()) << "stopped in raw mode";
  pty.signal(SIGCONT);
  // The picture comes back after raw mode has.
  ASSERT_TRUE(pty.wait_until([&] { return shown_again(pty.output()); }, drive::kPatience))
      << "the picture did not come back";
  EXPECT_FALSE(pty.stopped());
  EXPECT_TRUE(pty.raw()) << "raw mode did not come back";
  vt::Terminal term(24, 80);
  term.feed(pty.output());
  EXPECT_EQ(term.alt_left, 1) << "the picture was not put away";
  EXPECT_EQ(term.alt_entered, 2);
  EXPECT_FALSE(term.cursor_visible);

  pty.type(" ");
  ASSERT_TRUE(pty.wait_exit(drive::kPatience));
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
  const std::string png = drive::temp_path("ctrl-z.png");
  drive::Pty pty({"POTENTIAL_PNG=" + png}, 24, 80, false, {}, true);
  ASSERT_TRUE(pty.wait_for("tela):", drive::kPatience));
  pty.type("10\n");
  ASSERT_TRUE(pty.wait_until([&] { return drive::exists(png); }, drive::kPatience));
  pty.type("\x1a");
  ASSERT_TRUE(pty.wait_until([&] { return pty.stopped(); }, drive::kPatience))
      << "Ctrl-Z did not stop the program (or was taken as the final key)";
  EXPECT_FALSE(pty.raw()) << "stopped in raw mode";
  pty.signal(SIGCONT);
  ASSERT_TRUE(pty.wait_until([&] { return shown_again(pty.output()); }, drive::kPatience))
      << "the picture did not come back";
  EXPECT_FALSE(pty.stopped());
  pty.type("k");
  ASSERT_TRUE(pty.wait_exit(drive::kPatience)) << "the wait did not go on after the stop";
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
  EXPECT_EQ(
      std::system(("ls -A " + drive::temp_path("") + " | grep -q '^\\.potential-' ").c_str()) == 0,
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

// Symbolic links that never end in a file (one that names itself, two that
// name each other): the file is not saved, which is said with the system's
// reason, and the links stay as they were.
TEST(Faults, SymbolicLinksInALoop) {
  const std::string dir = drive::temp_path("loops");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  const std::string self = dir + "/self.png", one = dir + "/one.csv", other = dir + "/other.csv";
  ASSERT_EQ(symlink("self.png", self.c_str()), 0);
  ASSERT_EQ(symlink("other.csv", one.c_str()), 0);
  ASSERT_EQ(symlink("one.csv", other.c_str()), 0);
  const struct {
    drive::Args args;
    std::string said;
  } cases[] = {
      {{"-o", self}, "cannot save the picture to " + self},
      {{"--csv=" + one, "-o", dir + "/map.png"}, "cannot save the data to " + one},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    drive::Args args = c.args;
    for (const char* a : {"--view=none", "100"}) args.push_back(a);
    const drive::Batch b = drive::run_batch("", {}, drive::kPatience, drive::Output::read, args);
    EXPECT_TRUE(drive::exited_with(b.status, 1)) << b.status << " " << b.err;
    EXPECT_EQ(b.err, "potential: " + c.said + ": Too many levels of symbolic links\n");
  }
  for (const auto& [link, to] :
       {std::pair{self, "self.png"}, {one, "other.csv"}, {other, "one.csv"}})
    EXPECT_EQ(std::filesystem::read_symlink(link), to) << link << " is no longer the link it was";
  EXPECT_TRUE(drive::is_whole_picture(dir + "/map.png", 100)) << "the other file is saved";
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"map.png", "one.csv", "other.csv", "self.png"}));
}

// Names and a variable's value that hold control characters or escape
// sequences: each message is one line, with the name quoted as a shell
// would read it, and nothing in it that a terminal takes for a control.
TEST(Faults, NamesInMessagesAreQuoted) {
  const std::string dir = drive::temp_path("quoted");
  const struct {
    drive::Env env;
    drive::Args args;
    std::string said;
  } cases[] = {
      {{},
       {"-o", dir + "/nodir/a\nb.png"},
       "cannot save the picture to '" + dir + "/nodir/a'$'\\n''b.png': No such file or directory"},
      {{},
       {"-o", dir + "-ok.png", "--csv=" + dir + "/nodir/\033[31mred.csv"},
       "cannot save the data to '" + dir +
           "/nodir/'$'\\033''[31mred.csv': No such file or directory"},
      {{"POTENTIAL_VIEW=\033]0;x\a"},
       {"-o", dir + "-ok.png"},
       "POTENTIAL_VIEW=''$'\\033'']0;x'$'\\a' is not one of window, terminal, none; the picture "
       "is still saved to " +
           dir + "-ok.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    drive::Args args = c.args;
    args.push_back("100");
    const drive::Batch b = drive::run_batch("", c.env, drive::kPatience, drive::Output::read, args);
    EXPECT_TRUE(drive::exited_with(b.status, 1)) << b.status;
    EXPECT_EQ(b.err, "potential: " + c.said + "\n");
  }
}

// A view asked for that cannot open, or that there is none of, is said, and
// the picture is still saved.
TEST(Faults, ViewAskedForThatCannotOpen) {
  const struct {
    const char* view;
    std::string why;
  } cases[] = {
      {"window", "the window view cannot open (no display"},
      {"terminal", "the terminal view cannot open (standard output is not a terminal)"},
      {"garbage",
       "POTENTIAL_VIEW=garbage is not one of window, terminal, none; the picture is "
       "still saved to "},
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

// A module of the program's own that is cut short (a copy that a full disk
// stopped, say) is a module that cannot load: one line says so, the picture
// is still saved, and the run ends with status 1, never with a fault. The
// program and its modules are copied into a folder of their own, where one
// of the modules is cut short.
TEST(Faults, AModuleCutShortCannotLoad) {
  namespace fs = std::filesystem;
  const fs::path build = fs::path(drive::program()).parent_path();
  const struct {
    const char* module;
    drive::Args args;
    std::string said;  // the beginning of the line, FOLDER standing for the copy's folder
  } cases[] = {
      {"potential-window.so",
       {"--view=window"},
       "potential: the window view cannot open (its module FOLDER/potential-window.so is "
       "damaged: it has 36864 bytes, and its headers name parts up to byte "},
      {"potential-figure.so",
       {"--view=none", "--figure=FOLDER/figure.png"},
       "potential: cannot save the figure to FOLDER/figure.png: its module "
       "FOLDER/potential-figure.so is damaged: it has 36864 bytes"},
  };
  for (const auto& c : cases) {
    const fs::path dir = drive::temp_path(std::string("cut-short-") + c.module);
    const auto in_dir = [&](std::string s) {
      for (std::size_t at; (at = s.find("FOLDER")) != std::string::npos;)
        s.replace(at, 6, dir.string());
      return s;
    };
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* file : {"potential", "potential-window.so", "potential-figure.so"})
      fs::copy_file(build / file, dir / file);
    fs::resize_file(dir / c.module, 36864);
    const std::string png = (dir / "map.png").string();
    drive::Args args;
    for (const std::string& a : c.args) args.push_back(in_dir(a));
    for (const std::string& a : {std::string("-o"), png, std::string("100")}) args.push_back(a);
    const drive::Batch b =
        drive::run_batch("", {"DISPLAY=:987"}, 60, drive::Output::read, args, dir / "potential");
    EXPECT_TRUE(drive::exited_with(b.status, 1)) << c.module << ": " << b.status << " " << b.err;
    EXPECT_EQ(b.err.rfind(in_dir(c.said), 0), 0u) << b.err;
    EXPECT_EQ(b.err.find('\n'), b.err.size() - 1) << "one line: " << b.err;
    EXPECT_TRUE(drive::is_whole_picture(png, 100)) << c.module;
  }
}

// The files asked for are written once the drawing is done, while the final
// key is awaited; where no view shows the picture, a line says where it
// went and that a key ends the program.
TEST(Faults, FilesAreThereWhileTheFinalKeyIsAwaited) {
  const std::string png = drive::temp_path("awaited.png"), csv = drive::temp_path("awaited.csv");
  const struct {
    const char* name;
    drive::Env env;
    drive::Args args;
    std::string typed;  // at the prompt, when the length is not an argument
    float l;
    std::string said;  // on standard error before the key
    int status;
  } cases[] = {
      {"--view=none",
       {},
       {"--view=none", "-o", png, "--csv=" + csv, "1000"},
       "",
       1000,
       "potential: the picture is saved to " + png + ", the data is saved to " + csv +
           "; a key ends the program\r\n",
       0},
      {"POTENTIAL_VIEW=none",
       {"POTENTIAL_VIEW=none", "POTENTIAL_PNG=" + png},
       {},
       "100\n",
       100,
       "potential: the picture is saved to " + png + "; a key ends the program\r\n",
       0},
      {"a view that cannot open",
       {},
       {"--view=window", "-o", png, "100"},
       "",
       100,
       "are not set); the picture is still saved to " + png + "; a key ends the program\r\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(png.c_str());
    std::remove(csv.c_str());
    drive::Pty pty(c.env, 24, 80, false, c.args);
    ASSERT_TRUE(pty.wait_for("tela):", drive::kPatience));
    pty.type(c.typed);
    ASSERT_TRUE(pty.wait_for(c.said, drive::kPatience)) << pty.output();
    EXPECT_TRUE(pty.still_running_after(0.2)) << "the final key was not awaited";
    EXPECT_TRUE(drive::is_whole_picture(png, c.l));
    if (c.said.find(csv) != std::string::npos) {
      EXPECT_TRUE(std::ifstream(csv).good()) << "no data before the key";
    }
    pty.type("k");
    ASSERT_TRUE(pty.wait_exit(drive::kPatience));
    EXPECT_TRUE(drive::exited_with(pty.status(), c.status)) << pty.status();
    EXPECT_TRUE(drive::same_modes(pty.modes(), pty.initial()));
    EXPECT_EQ(pty.output().find("potential: ", pty.output().find(c.said) + 1), std::string::npos)
        << "more said at the end: " << pty.output();
  }
}

// Files the program cannot write: said on standard error once the views
// have closed, status 1, and the terminal as it was.
TEST(Faults, FilesThatCannotBeWritten) {
  const std::string fifo = drive::temp_path("no-reader.fifo");
  const std::string closing = drive::temp_path("reader-goes.fifo");
  const std::string full = drive::temp_path("full.csv");
  for (const std::string& f : {fifo, closing, full}) std::remove(f.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(closing.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  const struct {
    drive::Args args;
    std::string said;
    bool reader_goes = false;  // the pipe's reader reads a little, then goes
  } cases[] = {
      // Nothing reads the pipe: said at once, not waited on for ever.
      {{"-o", fifo}, "cannot save the picture to " + fifo + ": nothing reads from the pipe"},
      // The system's reason, whether libpng or the layer meets it.
      {{"-o", "/dev/full"}, "cannot save the picture to /dev/full: No space left on device"},
      {{"--csv=/dev/full"}, "cannot save the data to /dev/full: No space left on device"},
      {{"--csv=" + full}, "cannot save the data to " + full + ": No space left on device"},
      {{"--csv=" + closing}, "cannot save the data to " + closing + ": Broken pipe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    // The picture of a bar of 300 is larger than a write's buffer.
    drive::Args args = c.args;
    args.push_back("300");
    std::thread reader;
    if (c.reader_goes) {
      const int fd = open(closing.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      reader = std::thread([fd] {
        pollfd p{fd, POLLIN, 0};
        char buf[100];
        if (poll(&p, 1, int(drive::kPatience * 1000)) > 0 && read(fd, buf, sizeof buf) < 0)
          std::perror("read");
        close(fd);
      });
    }
    drive::Pty pty({}, 24, 80, false, args);
    const testing::AssertionResult ran = pty.run({.typed = "", .status = 1});
    if (reader.joinable()) reader.join();
    ASSERT_TRUE(ran);
    const std::string& out = pty.output();
    EXPECT_NE(out.find("potential: " + c.said), std::string::npos) << out;
    EXPECT_GT(out.find("potential: "), out.rfind("\033[?1049l")) << "said on the picture's screen";
  }
}

// Any name the folder takes will do, the longest too: the file written
// first beside it has a short name of its own.
TEST(Faults, FilesOfTheLongestNames) {
  const std::string name(251, 'n');
  const std::string png = drive::temp_path(name + ".png"), csv = drive::temp_path(name + ".csv");
  const drive::Batch b =
      drive::run_batch("", {}, 60, drive::Output::read, {"-o", png, "--csv=" + csv, "100"});
  EXPECT_TRUE(drive::exited_with(b.status, 0)) << b.err;
  EXPECT_TRUE(drive::is_whole_picture(png, 100));
  EXPECT_TRUE(std::ifstream(csv).good());
}

// A limit on the size of the files the program may write (ulimit -f): each
// file larger than that is not saved and is said with the system's reason,
// nothing is left beside it, and the run ends with status 1 and the
// terminal as it was; with no view and in the terminal's cells alike. (A
// signal that ends the program while it writes a file: files_test.)
TEST(Faults, FilesLargerThanTheProcessMayWrite) {
  for (const std::string view : {"none", "terminal"}) {
    SCOPED_TRACE(view);
    const std::string dir = drive::temp_path("limited-" + view);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const std::string png = dir + "/map.png", csv = dir + "/map.csv";
    drive::Pty pty({}, 24, 80, false, {"--view=" + view, "-o", png, "--csv=" + csv});
    ASSERT_TRUE(pty.wait_for("tela):", drive::kPatience));
    const rlimit small{4096, 4096};  // the picture of a bar of 300 takes more
    ASSERT_EQ(prlimit(pty.pid(), RLIMIT_FSIZE, &small, nullptr), 0) << std::strerror(errno);
    ASSERT_TRUE(pty.run({.typed = "300\n", .status = 1}));
    const std::string& out = pty.output();
    for (const std::string& said : {"potential: cannot save the picture to " + png,
                                    "potential: cannot save the data to " + csv})
      EXPECT_NE(out.find(said + ": File too large\r\n"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a file was left in " << dir;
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
