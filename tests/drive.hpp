// Runs the real program the way a student does: in a pseudo-terminal, or
// with no terminal at all (as a script would), and reads back its picture.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace drive {

// The environment of a run: a clean one with no display, plus these.
using Env = std::vector<std::string>;
// The program's arguments after its name.
using Args = std::vector<std::string>;

// With the comparison asked for, every potential is kept, so every sum runs
// over all the elements: a bar of a million metres or more then takes
// seconds to draw. Without it, the sums of a long bar stop once its colours
// are known, and its whole picture comes in a fraction of a second.
inline const Args kEverySum = {"--compare"};

// How long a test waits for what comes in a fraction of a second on an idle
// machine (the prompt, a file, a window, a line of the program's): enough
// for the busiest machine, and spent only when it never comes.
inline constexpr double kPatience = 60;

// A student's course through one run: the prompt, what is typed at it, the
// picture drawn, the final key, the end with `status`, and the terminal's
// modes as they were. The key comes once the picture file is there (the
// drawing done, the final key awaited), when one is named, and once the
// output shows what `shows` looks for, when it is given; then after the
// program has gone on waiting for `drawing` seconds more.
struct Course {
  std::string typed = "100\n";
  std::string picture = {};  // a file that the run saves and that is not there yet
  std::function<bool(const std::string& output)> shows = {};
  double drawing = 0.5;
  std::string key = "k";  // "": none is pressed (the program ends by itself)
  int status = 0;
  double seconds = kPatience;  // for the end after the key
};

// The program in a pseudo-terminal of rows x cols cells; with one_core, on
// one processor core only, so that a long drawing goes column by column.
// The program leads the terminal's session; with job_control, as under a
// shell with job control, a process that leads it stays beside the
// program, so that a stop (Ctrl-Z, SIGTSTP) really stops the program.
class Pty {
 public:
  // The build's program, or `program` (a copy of it) when one is named.
  explicit Pty(const Env& env, int rows = 24, int cols = 80, bool one_core = false,
               const Args& args = {}, bool job_control = false, const std::string& program = "");
  ~Pty();

  // Walks the course; a failure names the first step that went wrong.
  testing::AssertionResult run(const Course& course = {});

  void type(const std::string& bytes);
  // Reads until the output holds needle (true) or the time runs out.
  bool wait_for(const std::string& needle, double seconds);
  // Reads until done() holds (true), or the program has ended without it,
  // or the time runs out.
  bool wait_until(const std::function<bool()>& done, double seconds);
  // Waits for the end; false when it is still running after the time.
  bool wait_exit(double seconds);
  // Whether the program is still running after this long.
  bool still_running_after(double seconds);
  // As wait_exit, reading the program's output as a slow terminal does: a
  // few hundred bytes at a time, a millisecond apart.
  bool wait_exit_reading_slowly(double seconds);
  void signal(int sig);
  // The processor time the program has used so far, in seconds.
  double cpu_seconds() const;
  // Whether the program is stopped (by SIGTSTP or SIGSTOP) right now.
  bool stopped() const;
  // Whether the terminal's modes are others than the program found (raw).
  bool raw() const;
  void resize(int rows, int cols);

  termios modes() const;  // the terminal's modes now
  const termios& initial() const { return initial_; }
  const std::string& output() const { return output_; }
  pid_t pid() const { return program_; }
  int status() const { return status_; }  // as from waitpid

 private:
  void pump(double seconds);
  void drain();         // what an ended program left in the terminal
  pid_t pid_ = -1;      // the child: the program, or the session's leader
  pid_t program_ = -1;  // the program
  int master_ = -1;
  std::string output_;
  int status_ = -1;
  termios initial_{};
};

// The program with no terminal: input from a pipe, a new session.
struct Batch {
  std::string out, err;
  int status = -1;  // as from waitpid; -1 when it had to be killed
};
// Standard output: read by the test, closed before the start, a pipe whose
// reader has gone, or the device that is always full.
enum class Output { read, closed, broken, full };
// program: another copy of the program to run; "": the build's.
Batch run_batch(const std::string& input, const Env& env, double seconds = 60,
                Output output = Output::read, const Args& args = {},
                const std::string& program = "");

// The build's program (its modules are beside it).
const char* program();

bool same_modes(const termios& a, const termios& b);

// Whether a status from waitpid is a normal exit with this code.
bool exited_with(int status, int code);

// The signals whose default action ends a process, as a test may send them
// to the program (all but SIGKILL, and SIGPIPE, which the program ignores;
// of the real-time ones the first and the last), and a signal's short name
// ("TERM", "RTMIN").
std::vector<int> ending_signals();
std::string signal_name(int sig);

// The first line of the layer's own ("potential: ...") in what the program
// wrote, or "" when there is none (the comparison's "exact potential: ..."
// is none of them).
std::string layer_line(const std::string& out);

// A picture the program saved: palette indices, row by row, and its palette.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> index;
  std::vector<std::array<std::uint8_t, 3>> palette;
  int at(int x, int y) const { return index[std::size_t(y * width + x)]; }
};
bool read_png(const std::string& path, Picture* p);

// A fresh file name in a folder of this test run.
std::string temp_path(const std::string& name);

// Whether a file of that name is there.
bool exists(const std::string& path);

// A file's contents ("" when it cannot be read).
std::string read_file(const std::string& path);

// What a shell command writes on standard output, and its exit status (as
// from waitpid).
std::string shell(const std::string& command, int* status);

// A Portuguese locale of this machine, in UTF-8 or in an 8-bit character
// set (ISO 8859-1 or -15); "" when there is none.
std::string portuguese_locale(bool utf8);

// What the field model gives at screen pixel (c, r) of the 320 x 200 screen.
int expected_cor(float l, int c, int r);

// Whether the picture saved at png is the whole screen of a bar of length l:
// every plotted pixel as the field model gives it, the outer frame at 0.
testing::AssertionResult is_whole_picture(const std::string& png, float l);

}  // namespace drive
