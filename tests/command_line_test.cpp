// The command line, given to the real program: what ends it at once (help,
// version, mistakes) and what it draws when the length, the picture file or
// the view come as arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drive.hpp"

namespace {

const std::string kTry = "Try 'potential --help' for more information.\n";

using drive::read_file;
using drive::shell;

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// The file names of a case: "{png}" and "{other}" stand for fresh files.
std::vector<std::string> with_files(std::vector<std::string> v, const std::string& png,
                                    const std::string& other) {
  for (std::string& s : v) {
    for (const auto& [key, file] : {std::pair{"{png}", png}, std::pair{"{other}", other}}) {
      const std::size_t at = s.find(key);
      if (at != std::string::npos) s.replace(at, std::string(key).size(), file);
    }
  }
  return v;
}

struct EndsAtOnce {
  drive::Args args;
  int status;
  std::string out;  // standard output begins with this
  std::string err;  // the first line on standard error holds this ("": none)
};

TEST(CommandLine, HelpVersionAndMistakesEndBeforeAnythingIsDrawn) {
  const std::string version = std::string("potential ") + POTENTIAL_VERSION + "\n";
  const EndsAtOnce cases[] = {
      {{"--help"}, 0, "Usage: potential [OPTION]... [LENGTH]\n", ""},
      {{"-h", "100"}, 0, "Usage: potential [OPTION]... [LENGTH]\n", ""},
      {{"--version"}, 0, version, ""},
      {{"-V"}, 0, version, ""},
      {{"--hlep"}, 2, "", "unrecognized option '--hlep'"},
      {{"-x", "100"}, 2, "", "invalid option -- 'x'"},
      {{"100", "-o"}, 2, "", "option requires an argument -- 'o'"},
      {{"--png"}, 2, "", "option '--png' requires an argument"},
      {{"--png="}, 2, "", "'--png' needs a file name"},
      {{"--view"}, 2, "", "option '--view' requires an argument"},
      {{"--view=all"}, 2, "", "invalid argument 'all' for '--view'"},
      {{"--help=me"}, 2, "", "option '--help' doesn't allow an argument"},
      {{"-50"},
       2,
       "",
       "invalid option -- '5'; a negative length comes after '--', as in 'potential -- -50'"},
      // What only a figure takes, with no figure: said, not ignored.
      {{"--show=error", "300"}, 2, "", "'--show' is for a figure: name one with --figure=FILE"},
      {{"--figure-scale=2", "300"}, 2, "", "'--figure-scale' is for a figure"},
      // At most 200 levels over the colour scale of 120 kV.
      {{"--contours=0.001", "300"},
       2,
       "",
       "invalid argument '0.001' for '--contours'; a number of kV from 0.6 (at most 200 levels"},
      {{"--contours=1e-30"}, 2, "", "invalid argument '1e-30' for '--contours'; a number of kV"},
      {{"100", "200"}, 2, "", "extra operand '200'"},
      {{"-l", "100", "200"}, 2, "", "extra operand '200'"},
      {{"--field-lines=0"}, 2, "", "invalid argument '0' for '--field-lines'"},
      {{"--field-lines=-4"}, 2, "", "invalid argument '-4' for '--field-lines'"},
      {{"--field-lines=65"}, 2, "", "invalid argument '65' for '--field-lines'"},
      {{"--field-lines=2.5"}, 2, "", "invalid argument '2.5' for '--field-lines'"},
      {{"--field-lines=many"}, 2, "", "invalid argument 'many' for '--field-lines'"},
      {{"--field-lines="}, 2, "", "invalid argument '' for '--field-lines'"},
  };
  for (const EndsAtOnce& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE("potential" + line);
    const std::string png = drive::temp_path("never.png");
    const drive::Batch b =
        drive::run_batch("100\n", {"POTENTIAL_PNG=" + png}, 60, drive::Output::read, c.args);
    EXPECT_TRUE(drive::exited_with(b.status, c.status)) << b.status << " " << b.err;
    EXPECT_EQ(b.out.substr(0, c.out.size()), c.out);
    if (c.status == 0) {
      EXPECT_EQ(b.err, "");
    } else {
      EXPECT_EQ(b.out, "");
      const std::size_t eol = b.err.find('\n');
      ASSERT_NE(eol, std::string::npos) << b.err;
      EXPECT_EQ(b.err.find("potential: "), 0u) << b.err;
      EXPECT_NE(b.err.substr(0, eol).find(c.err), std::string::npos) << b.err;
      EXPECT_EQ(b.err.substr(eol + 1), kTry);
    }
    EXPECT_FALSE(exists(png)) << "a picture was saved";
  }
}

// Two files asked for that are one: the second would be written over the
// first. Said at once, as a mistake of the command line.
TEST(CommandLine, OneFileForThePictureAndTheData) {
  const std::string dir = drive::temp_path("one-file");
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/map", link = dir + "/link";
  std::filesystem::create_symlink("map", link);
  const struct {
    drive::Args args;
    drive::Env env;
    std::string err;  // "": not a mistake
  } cases[] = {
      {{"-o", file, "--csv=" + file}, {}, "'--png' and '--csv' name the same file"},
      {{"--csv=" + dir + "/./map", "-o", link}, {}, "'--png' and '--csv' name the same file"},
      {{"--csv=" + link}, {"POTENTIAL_PNG=" + file}, "POTENTIAL_PNG and '--csv' name the same"},
      // Into a device, both may go.
      {{"-o", "/dev/null", "--csv=/dev/null"}, {}, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE("potential" + line);
    for (const bool there : {false, true}) {
      std::filesystem::remove(file);
      if (there) std::ofstream(file) << "old";
      drive::Args args = c.args;
      args.push_back("100");
      const drive::Batch b = drive::run_batch("", c.env, 60, drive::Output::read, args);
      if (c.err.empty()) {
        EXPECT_TRUE(drive::exited_with(b.status, 0)) << b.status << " " << b.err;
        continue;
      }
      EXPECT_TRUE(drive::exited_with(b.status, 2)) << b.status << " " << b.err;
      EXPECT_EQ(b.err.find("potential: " + c.err), 0u) << b.err;
      EXPECT_EQ(b.err.substr(b.err.find('\n') + 1), kTry);
      EXPECT_EQ(b.out, "");
      EXPECT_EQ(read_file(file), there ? "old" : "") << "the file was written";
    }
  }
}

// The same file, named differently, before it exists: relative and
// absolute, with a "." or a ".." in it, or through a link that dangles.
TEST(CommandLine, OneFileNamedTwoWaysBeforeItExists) {
  const std::string dir = drive::temp_path("one-file-two-names");
  std::filesystem::create_directories(dir + "/sub");
  std::filesystem::create_symlink("t.png", dir + "/link");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const drive::Args cases[] = {
      {"-o", "t.png", "--csv=./t.png"},
      {"-o", "t.png", "--figure=./t.png"},
      {"-o", "t.png", "--csv=" + dir + "/t.png"},
      {"-o", "sub/../t.png", "--csv=t.png"},
      {"-o", "t.png", "--csv=./link"},
  };
  for (const drive::Args& c : cases) {
    std::string line;
    for (const std::string& a : c) line += " " + a;
    SCOPED_TRACE("potential" + line);
    std::filesystem::remove(dir + "/t.png");
    drive::Args args = c;
    args.insert(args.begin(), "--view=none");
    args.push_back("300");
    const drive::Batch b = drive::run_batch("", {}, 60, drive::Output::read, args);
    EXPECT_TRUE(drive::exited_with(b.status, 2)) << b.status << " " << b.err;
    EXPECT_NE(b.err.find("name the same file"), std::string::npos) << b.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/t.png")) << "a file was written";
  }
  std::filesystem::current_path(before);
}

// A name or a value given with control characters in it (a newline, an
// escape sequence) is quoted in the line that names it, as GNU tools quote
// for a shell: the line stays one line and the terminal takes nothing in it
// for control. A plain name is quoted as before.
TEST(CommandLine, NamesAndValuesWithControlCharactersStayOnOneLine) {
  const std::string dir = drive::temp_path("quoted");
  std::filesystem::create_directories(dir);
  const std::string odd = dir + "/a\nb.png";
  const struct {
    drive::Args args;
    drive::Env env;
    int status;
    std::string said;  // the first line of standard error holds this
  } cases[] = {
      {{"--view=\033[31m"}, {}, 2, "invalid argument ''$'\\033''[31m' for '--view'"},
      {{"--show=a\tb"}, {}, 2, "invalid argument 'a'$'\\t''b' for '--show'"},
      {{"--figure=a\nb.txt"}, {}, 2, "the figure's name 'a'$'\\n''b.txt' ends in none"},
      {{"--contours=1\r"}, {}, 2, "invalid argument '1'$'\\r' for '--contours'"},
      {{"100", "2\n00"}, {}, 2, "extra operand '2'$'\\n''00'"},
      {{"-o", odd, "--csv=" + dir + "/./a\nb.png"},
       {},
       2,
       "'--png' and '--csv' name the same file, '" + dir + "/./a'$'\\n''b.png'"},
      {{"--view=none", "--figure=nodir/a\nb.png"}, {}, 1, "'nodir/a'$'\\n''b.png'"},
      {{}, {"POTENTIAL_VIEW=\033[2J"}, 1, "POTENTIAL_VIEW=''$'\\033''[2J' is not one of"},
      {{"--view=nada"}, {}, 2, "invalid argument 'nada' for '--view'"},
  };
  for (const auto& c : cases) {
    drive::Args args = c.args;
    args.push_back("100");
    const drive::Batch b = drive::run_batch("", c.env, 60, drive::Output::read, args);
    SCOPED_TRACE(c.said);
    EXPECT_TRUE(drive::exited_with(b.status, c.status)) << b.status << " " << b.err;
    const std::string line = drive::layer_line(b.err);
    EXPECT_NE(line.find(c.said), std::string::npos) << b.err;
    for (const char ch : b.err)
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n')
          << "a control byte: " << b.err;
  }
  EXPECT_FALSE(exists(odd));
}

// Text that cannot be written ends the run with status 1 and a line that
// says so, the help and the version as the dialogue.
TEST(CommandLine, TextToAFullDevice) {
  const std::string png = drive::temp_path("full-device.png");
  const struct {
    drive::Args args;
    std::string what;
  } cases[] = {{{"--help"}, "the help"}, {{"-V"}, "the version"}, {{"100"}, "the text"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const drive::Batch b =
        drive::run_batch("", {"POTENTIAL_PNG=" + png}, 60, drive::Output::full, c.args);
    EXPECT_TRUE(drive::exited_with(b.status, 1)) << b.status;
    EXPECT_EQ(b.err, "potential: cannot write " + c.what +
                         " to standard output: No space left on device\n");
  }
}

TEST(CommandLine, HelpTellsTheOptionsAndTheVariables) {
  const drive::Batch b = drive::run_batch("", {}, 60, drive::Output::read, {"--help"});
  for (const char* part :
       {"-l, --length=L", "-o, --png=FILE", "--view=VIEW", "--field-lines[=N]", "-h, --help",
        "-V, --version", "POTENTIAL_PNG", "POTENTIAL_VIEW", "potential -- -50", "Report bugs to",
        "black at three places of that scale: at index 0\n(up to 470 V), 16 (7.5 to 8.0 kV) and "
        "248 to 255 (from 116.7 kV)"})
    EXPECT_NE(b.out.find(part), std::string::npos) << part;
  // Each line fits a terminal of 80 columns.
  std::size_t start = 0;
  for (std::size_t end; (end = b.out.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u) << b.out.substr(start, end - start);
  // Every option's words begin in one column, the longest name's two blanks
  // after it (--contours[=STEP] was one column off).
  std::istringstream lines(b.out);
  std::set<std::size_t> columns;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0) continue;
    const std::size_t name_end = line.find(' ', line.find("--"));
    columns.insert(line.find_first_not_of(' ', name_end));
  }
  EXPECT_EQ(columns.size(), 1u) << b.out;
}

TEST(CommandLine, MistakesAndHelpInATerminalLeaveItUntouched) {
  for (const drive::Args& args : {drive::Args{"--frobnicate"}, drive::Args{"--help"}}) {
    drive::Pty t({"POTENTIAL_PNG=" + drive::temp_path("pty-never.png")}, 24, 80, false, args);
    ASSERT_TRUE(t.wait_exit(10));
    EXPECT_TRUE(drive::exited_with(t.status(), args[0] == "--help" ? 0 : 2));
    EXPECT_EQ(t.output().find('\033'), std::string::npos) << "the terminal was written to";
    EXPECT_EQ(t.output().find("Orvandale"), std::string::npos);
    EXPECT_TRUE(drive::same_modes(t.modes(), t.initial()));
  }
}

struct Draws {
  drive::Args args;
  drive::Env env;
  std::string typed;  // the same picture when this is typed at the prompt
};

TEST(CommandLine, ArgumentsDrawWhatTheDialogueWould) {
  const Draws cases[] = {
      {{"100"}, {"POTENTIAL_PNG={png}"}, "100"},
      {{"-l", "100"}, {"POTENTIAL_PNG={png}"}, "100"},
      {{"--length=100"}, {"POTENTIAL_PNG={png}"}, "100"},
      {{"abc"}, {"POTENTIAL_PNG={png}"}, "abc"},
      {{"--", "-50"}, {"POTENTIAL_PNG={png}"}, "-50"},
      {{"100", "-o", "{png}"}, {}, "100"},
      {{"-o{png}", "100"}, {}, "100"},
      {{"--png={png}", "1e2"}, {}, "1e2"},
      // The options win over the variables, a broken one included.
      {{"-o", "{png}", "100"}, {"POTENTIAL_PNG={other}"}, "100"},
      {{"--view=none", "--png", "{png}", "100"}, {"POTENTIAL_VIEW=terminl"}, "100"},
  };
  for (const Draws& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE("potential" + line);
    const std::string png = drive::temp_path("argument.png");
    const std::string other = drive::temp_path("variable.png");
    const std::string typed_png = drive::temp_path("typed.png");
    std::filesystem::remove(png);
    std::filesystem::remove(other);

    const drive::Batch typed = drive::run_batch(c.typed + "\n", {"POTENTIAL_PNG=" + typed_png});
    ASSERT_TRUE(drive::exited_with(typed.status, 0)) << typed.err;
    const drive::Batch b = drive::run_batch("", with_files(c.env, png, other), 60,
                                            drive::Output::read, with_files(c.args, png, other));
    ASSERT_TRUE(drive::exited_with(b.status, 0)) << b.status << " " << b.err;
    EXPECT_EQ(b.err, "");
    // The length shows after the prompt as if it had been typed there.
    std::string want = typed.out;
    want.insert(want.find("tela):") + 6, c.typed + "\n");
    EXPECT_EQ(b.out, want);

    drive::Picture from_typed, from_argument;
    ASSERT_TRUE(drive::read_png(typed_png, &from_typed));
    ASSERT_TRUE(drive::read_png(png, &from_argument)) << "no picture in " << png;
    EXPECT_TRUE(from_argument.index == from_typed.index) << "the pictures differ";
    EXPECT_FALSE(exists(other)) << "the variable's file was written";
  }
}

TEST(CommandLine, ALengthGivenReadsInATerminalAsOneTyped) {
  // Only the PNG, no view: the terminal shows the text alone.
  const drive::Env env = {"POTENTIAL_VIEW=none", "POTENTIAL_PNG=" + drive::temp_path("pty.png")};
  drive::Pty typed(env);
  ASSERT_TRUE(typed.wait_for("tela):", 10));
  typed.type("100\n");
  ASSERT_TRUE(typed.wait_for("100\r\n", 10));
  drive::Pty given(env, 24, 80, false, {"100"});
  ASSERT_TRUE(given.wait_for("100\r\n", 10));
  for (drive::Pty* t : {&typed, &given}) {
    EXPECT_TRUE(t->still_running_after(1.0)) << "the final key was not awaited";
    t->type("q");
    ASSERT_TRUE(t->wait_exit(10));
    EXPECT_TRUE(drive::exited_with(t->status(), 0));
  }
  EXPECT_EQ(given.output(), typed.output());
}

// What an install puts under its prefix.
const char* const kInstalled[] = {"/bin/potential",
                                  "/lib/potential/potential-window.so",
                                  "/share/man/man1/potential.1",
                                  "/share/applications/potential.desktop",
                                  "/share/doc/potential/README.md",
                                  "/share/locale/pt/LC_MESSAGES/potential.mo"};

TEST(Install, IntoADestdirRunsAndItsManualPageRenders) {
  const std::string dest = drive::temp_path("destdir");
  const std::string errors = drive::temp_path("install-errors.txt");
  int status = -1;
  const std::string log =
      shell("DESTDIR='" + dest +
                "' '" CMAKE_COMMAND "' --install '" BUILD_DIR "' --prefix /usr 2>'" + errors + "'",
            &status);
  ASSERT_TRUE(drive::exited_with(status, 0)) << log << read_file(errors);
  const std::string usr = dest + "/usr";
  for (const char* file : kInstalled) EXPECT_TRUE(exists(usr + file)) << file;

  // The installed program runs: its version, and a picture with no terminal.
  const std::string program = "'" + usr + "/bin/potential'";
  EXPECT_EQ(shell(program + " --version", &status),
            std::string("potential ") + POTENTIAL_VERSION + "\n");
  const std::string png = drive::temp_path("installed.png");
  shell("setsid --wait " + program + " --view=none -o '" + png + "' 100 </dev/null", &status);
  EXPECT_TRUE(drive::exited_with(status, 0));
  drive::Picture p;
  ASSERT_TRUE(drive::read_png(png, &p));
  ASSERT_EQ(p.width, 320);
  for (const auto& [c, r] : {std::pair{1, 1}, std::pair{159, 99}, std::pair{209, 100}})
    EXPECT_EQ(p.at(c, r), drive::expected_cor(100, c, r)) << c << "," << r;

  // It finds its window module where the install put it: on a display that
  // is not there, the window itself is what fails. (SDL keeps what it
  // loaded for that display past a leak checker's sight: no leak check.)
  const std::string said =
      shell("DISPLAY=:987 ASAN_OPTIONS=detect_leaks=0 setsid --wait " + program +
                " --view=window -o '" + png + "' 10 </dev/null 2>&1 >/dev/null",
            &status);
  EXPECT_NE(said.find("the window view cannot open"), std::string::npos) << said;
  EXPECT_EQ(said.find("module"), std::string::npos) << said;

  // The manual page renders without a warning, and tells the options.
  const std::string man = shell(
      "MANWIDTH=80 man --warnings -l '" + usr + "/share/man/man1/potential.1' 2>'" + errors + "'",
      &status);
  EXPECT_TRUE(drive::exited_with(status, 0));
  EXPECT_EQ(read_file(errors), "");
  for (const char* part : {"potential [OPTION]... [LENGTH]", "-o, --png=FILE", "POTENTIAL_VIEW",
                           "potential 500 -o map.png"})
    EXPECT_NE(man.find(part), std::string::npos) << part << " not in\n" << man;

  // The desktop entry is valid, and opens the program in a terminal.
  const std::string desktop = usr + "/share/applications/potential.desktop";
  EXPECT_EQ(shell("desktop-file-validate '" + desktop + "' 2>&1", &status), "");
  EXPECT_TRUE(drive::exited_with(status, 0));
  EXPECT_NE(read_file(desktop).find("\nTerminal=true\n"), std::string::npos);
}

// A fresh build of the program alone, as `make run` builds it, installs
// whole: nothing that the install takes is left for another target to make.
TEST(Install, RightAfterTheProgramAloneIsBuilt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the build's own steps are the same in every build: the plain one checks them";
#endif
  const std::string build = drive::temp_path("program-alone");
  const std::string dest = drive::temp_path("program-alone-destdir");
  const std::string log = drive::temp_path("program-alone.log");
  const std::string cmake = "'" CMAKE_COMMAND "'";
  int status = -1;
  shell(cmake + " -S '" SOURCE_DIR "' -B '" + build +
            "' -DPOTENTIAL_TESTS=OFF -DPOTENTIAL_BENCH=OFF >'" + log + "' 2>&1 && " + cmake +
            " --build '" + build + "' -j 2 --target potential >>'" + log + "' 2>&1",
        &status);
  ASSERT_TRUE(drive::exited_with(status, 0)) << read_file(log);
  shell("DESTDIR='" + dest + "' " + cmake + " --install '" + build + "' --prefix /usr >>'" + log +
            "' 2>&1",
        &status);
  EXPECT_TRUE(drive::exited_with(status, 0)) << read_file(log);
  for (const char* file : kInstalled) EXPECT_TRUE(exists(dest + "/usr" + file)) << file;
}

}  // namespace
