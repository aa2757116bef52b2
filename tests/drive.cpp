/*
 * Starts a program on a pseudo-terminal or on three pipes, collects what it writes, and judges how
 * it ended and which picture it saved. A Pty forks in its constructor and keeps the master end;
 * its waiting methods alternate between pump, which appends to output_, and waitpid, which fills
 * status_. That status stays -1 until the child has been reaped, and the waits and the destructor
 * rely on this. run_batch does a whole run in one call. Both ways end in exec_program in the
 * child, and is_whole_picture checks a decoded PNG against the field model.
 */
#include "drive.hpp"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "field.hpp"

namespace drive {
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs in a forked child and never returns. The environment is built from scratch, so nothing of
// the tester's own settings gets in beyond the names listed here and in `extra`.
[[noreturn]] void exec_program(const Env& extra, const Args& args,
                               const std::string& program = POTENTIAL_BINARY) {
  const rlimit no_core{0, 0};  // SIGQUIT's default action leaves no core file behind
  setrlimit(RLIMIT_CORE, &no_core);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/tmp", "LC_ALL=C",
                                  "TERM=xterm-256color"};
  // The sanitizers' settings of the test run reach the program too.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  for (const std::string& e : extra) {
    // The key keeps its '=', so "TERM=dumb" removes "TERM=xterm-256color" but would leave a
    // "TERMINFO=..." alone. Each entry must contain an '='.
    const std::string key = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
    if (e.back() != '=') env.push_back(e);  // "NAME=" removes NAME
  }
  // These arrays point into the strings of env, program and args, so none of those may change from
  // here to execve. Both end in a null pointer, as execve requires.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execve(program.c_str(), argv.data(), envp.data());
  // Reached only when execve fails. _exit skips the exit handlers inherited from the test process,
  // one of which would remove the test run's folder under it.
  _exit(127);
}

// As a shell with job control runs the program: this process leads the
// session and stays, the program runs in a process group of its own in the
// terminal's foreground, and this process ends as the program does. The
// program's process id goes to `told`.
[[noreturn]] void lead_the_session(int told, const Env& env, const Args& args) {
  const pid_t program = fork();
  if (program == 0) {
    // Both sides set the group, here and after the fork in the parent, so it exists whichever
    // process runs first. The later call changes nothing.
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);  // taking the foreground from the background
    tcsetpgrp(STDIN_FILENO, getpid());
    // An ignored signal stays ignored across execve, so the default must be back before the
    // program starts.
    signal(SIGTTOU, SIG_DFL);
    close(told);
    exec_program(env, args);
  }
  setpgid(program, program);
  if (write(told, &program, sizeof program) != sizeof program) _exit(127);
  close(told);
  int status = 0;
  // EINTR only means that a signal interrupted the wait, so it starts again; any other failure
  // gives up with 127.
  while (waitpid(program, &status, 0) < 0)  // stops are not reported
    if (errno != EINTR) _exit(127);
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  // The leader now dies of the same signal, so that waitpid on pid_ reports what befell the
  // program: one ended by SIGTERM shows as SIGTERM here too. The limit keeps this second death
  // from leaving a core file. The last _exit serves for a signal that does not end this process.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(WTERMSIG(status), SIG_DFL);
  kill(getpid(), WTERMSIG(status));
  _exit(127);
}

}  // namespace

// Without job control pid_ and program_ are the same process. With it, pid_ is the session's
// leader, which is waited for, and program_ is the one that is signalled and looked up in /proc. A
// failure to get a pipe or a terminal aborts the test process.
Pty::Pty(const Env& env, int rows, int cols, bool one_core, const Args& args, bool job_control,
         const std::string& program) {
  winsize ws{};
  ws.ws_row = (unsigned short)rows;
  ws.ws_col = (unsigned short)cols;
  int told[2] = {-1, -1};
  if (job_control && pipe(told) != 0) std::abort();
  // The terminal's modes as the program finds them, read before it starts:
  // a program given its length goes to raw mode at once, before a read
  // after the fork could be sure to come first.
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) std::abort();
  tcgetattr(master_, &initial_);
  pid_ = fork();
  if (pid_ == 0) {
    close(master_);
    // login_tty starts a new session, makes the slave its controlling terminal and puts it on
    // descriptors 0, 1 and 2.
    if (login_tty(slave) != 0) _exit(127);
    cpu_set_t set;
    if (one_core && sched_getaffinity(0, sizeof set, &set) == 0) {
      // Picks the first core this process is allowed to use, since core 0 may not be among them:
      // with cores 2 and 3 allowed, the program is bound to core 2.
      int cpu = 0;
      while (!CPU_ISSET(cpu, &set)) ++cpu;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    if (job_control) {
      close(told[0]);
      lead_the_session(told[1], env, args);
    }
    exec_program(env, args, program.empty() ? POTENTIAL_BINARY : program);
  }
  close(slave);
  program_ = pid_;
  if (job_control) {
    // The parent's copy of the writing end must go first: should the leader die before it writes,
    // the read then meets the end of the pipe instead of blocking, and program_ falls back to
    // pid_.
    close(told[1]);
    if (read(told[0], &program_, sizeof program_) != sizeof program_) program_ = pid_;
    close(told[0]);
  }
}

// Kills only while status_ is -1. Once the child has been reaped its number may belong to another
// process. The program is killed before its leader, and the waitpid leaves no zombie behind.
Pty::~Pty() {
  if (status_ == -1 && pid_ > 0) {
    if (program_ != pid_) kill(program_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (master_ >= 0) close(master_);
}

testing::AssertionResult Pty::run(const Course& c) {
  if (!wait_for("tela):", kPatience))
    return testing::AssertionFailure() << "no prompt: " << output_;
  type(c.typed);
  if (!c.picture.empty() && !wait_until([&] { return exists(c.picture); }, kPatience))
    return testing::AssertionFailure() << "no picture saved to " << c.picture << ": " << output_;
  if (c.shows && !wait_until([&] { return c.shows(output_); }, kPatience))
    return testing::AssertionFailure() << "the output never showed what was looked for";
  // This wait also reads the terminal, so a program that writes much while drawing is not held up
  // by a full buffer.
  if (!still_running_after(c.drawing))
    return testing::AssertionFailure()
           << "ended before the final key, status " << status_ << ": " << output_;
  type(c.key);
  if (!wait_exit(c.seconds)) return testing::AssertionFailure() << "no end after the final key";
  if (!exited_with(status_, c.status))
    return testing::AssertionFailure() << "ended with status " << status_ << ", not an exit with "
                                       << c.status << ": " << output_;
  if (!same_modes(modes(), initial_))
    return testing::AssertionFailure() << "the terminal's modes were not restored";
  return testing::AssertionSuccess();
}

void Pty::type(const std::string& bytes) {
  if (write(master_, bytes.data(), bytes.size()) < 0) std::perror("write to pty");
}

// Does one poll and at most one read. When the other side of the terminal is closed, poll returns
// at once and the read fails; the nap of up to 10 ms then keeps the waiting loops from spinning. A
// call with 0 seconds never sleeps.
void Pty::pump(double seconds) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, int(seconds * 1000)) > 0) {
    char buf[65536];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0)
      output_.append(buf, std::size_t(n));
    else if (seconds > 0)
      usleep(useconds_t(std::min(seconds, 0.01) * 1e6));
  }
}

// Searches all the output since the start, so a needle shown earlier succeeds at once. It does not
// look for the program's end: if that comes first, the full time is spent.
bool Pty::wait_for(const std::string& needle, double seconds) {
  const auto start = Clock::now();
  while (output_.find(needle) == std::string::npos) {
    if (since(start) > seconds) return false;
    pump(0.05);
  }
  return true;
}

bool Pty::wait_until(const std::function<bool()>& done, double seconds) {
  const auto start = Clock::now();
  for (;;) {
    // The condition is tested before the clock, so it is tried at least once even with no time
    // given.
    if (done()) return true;
    if (status_ != -1) {  // it has ended: what it wrote last decides
      drain();
      return done();
    }
    if (since(start) > seconds) return false;
    pump(0.01);
    // waitpid gives 0 while the child runs; status_ is then put back to -1, the mark of a child
    // not yet reaped.
    if (waitpid(pid_, &status_, WNOHANG) != pid_) status_ = -1;
  }
}

// Stops at the first round that brings nothing new. The limit of 100 rounds ends it even if
// another process still holds the terminal and goes on writing.
void Pty::drain() {
  pump(0);  // what is left in the terminal
  for (int i = 0; i < 100; ++i) {
    const std::size_t before = output_.size();
    pump(0.001);
    if (output_.size() == before) break;
  }
}

// May be called again after the end: status_ is then set, the loop is skipped and the answer is
// true. Pumping inside the loop matters, because a program blocked on a full terminal would never
// end.
bool Pty::wait_exit(double seconds) {
  const auto start = Clock::now();
  while (status_ == -1) {
    pump(0.01);
    if (waitpid(pid_, &status_, WNOHANG) == pid_) break;
    status_ = -1;
    if (since(start) > seconds) return false;
  }
  drain();
  return true;
}

// A child that ends in this time is reaped, so status_ and the last output are ready for the
// caller.
bool Pty::still_running_after(double seconds) { return !wait_exit(seconds); }

// Reads at most 256 bytes a round with a sleep of 1 ms, hence no more than about 256 KB a second.
// It must be called before the end has been seen by another wait, since a child can be reaped only
// once.
bool Pty::wait_exit_reading_slowly(double seconds) {
  const auto start = Clock::now();
  while (waitpid(pid_, &status_, WNOHANG) != pid_) {
    status_ = -1;
    if (since(start) > seconds) return false;
    pollfd p{master_, POLLIN, 0};
    char buf[256];
    if (poll(&p, 1, 1) > 0) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) output_.append(buf, std::size_t(n));
    }
    usleep(1000);
  }
  // status_ is set by now, so this only drains the terminal and returns true.
  return wait_exit(0);
}

void Pty::signal(int sig) { kill(program_, sig); }

namespace {

// The fields of /proc/PID/stat after the program's name: state first.
std::string stat_fields(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return "";
  char buf[1024] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  // The name stands in parentheses and may itself hold spaces or ')', so the last ')' marks its
  // end: "12 (a) b) S 1" gives "S 1". The test of p[1] keeps p + 2 inside the buffer.
  const char* p = std::strrchr(buf, ')');
  return p && n > 0 && p[1] ? std::string(p + 2) : "";
}

}  // namespace

double Pty::cpu_seconds() const {
  // User and system time are fields 14 and 15; the state is field 3.
  unsigned long utime = 0, stime = 0;
  // The first eleven conversions skip fields 3 to 13 and are not counted, so 2 means both times
  // were read. They are in clock ticks: 150 ticks at 100 a second make 1.5 seconds. A process with
  // no entry in /proc gives 0.
  if (std::sscanf(stat_fields(program_).c_str(),
                  "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return 0;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

bool Pty::raw() const { return !same_modes(modes(), initial_); }

bool Pty::stopped() const {
  const std::string f = stat_fields(program_);
  // 'T' is a stop by a signal, 't' a stop under a tracer. A process that is gone counts as not
  // stopped.
  return !f.empty() && (f[0] == 'T' || f[0] == 't');
}

void Pty::resize(int rows, int cols) {
  winsize ws{};
  ws.ws_row = (unsigned short)rows;
  ws.ws_col = (unsigned short)cols;
  // When the size really changes, the kernel sends SIGWINCH to the terminal's foreground process
  // group.
  ioctl(master_, TIOCSWINSZ, &ws);
}

termios Pty::modes() const {
  termios t{};
  tcgetattr(master_, &t);
  return t;
}

// Compares field by field, since a memcmp of the whole structure would also take in padding bytes.
bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::vector<int> ending_signals() {
  std::vector<int> all = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP,  SIGABRT, SIGUSR1,
                          SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,  SIGXFSZ, SIGVTALRM,
                          SIGPROF, SIGIO,   SIGPWR,  SIGSYS,    SIGRTMIN, SIGRTMAX};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers take these for faults of their own to report.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE}) all.push_back(sig);
#endif
  return all;
}

std::string signal_name(int sig) {
  if (sig == SIGRTMIN) return "RTMIN";
  if (sig == SIGRTMAX) return "RTMAX";
  // Gives null for a number without an abbreviation, such as a real-time signal between the first
  // and the last; the number itself then serves as the name.
  const char* name = sigabbrev_np(sig);
  return name ? name : std::to_string(sig);
}

std::string layer_line(const std::string& out) {
  for (std::size_t at = out.find("potential: "); at != std::string::npos;
       at = out.find("potential: ", at + 1)) {
    // In "exact potential: 3\npotential: 5\n" the first match is passed over and "potential: 5" is
    // returned. Without a closing newline the line runs to the end of the output.
    if (at >= 6 && out.compare(at - 6, 6, "exact ") == 0) continue;
    return out.substr(at, out.find('\n', at) - at);
  }
  return "";
}

const char* program() { return POTENTIAL_BINARY; }

Batch run_batch(const std::string& input, const Env& env, double seconds, Output output,
                const Args& args, const std::string& program) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (output == Output::closed) close(1);
    if (output == Output::full) dup2(open("/dev/full", O_WRONLY), 1);
    // The parent ignores SIGPIPE from its first run_batch on, and a child would inherit that
    // through execve.
    signal(SIGPIPE, SIG_DFL);
    // The copies must go: while the child itself held in[1], it would never see the end of its
    // input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    exec_program(env, args, program.empty() ? POTENTIAL_BINARY : program);
  }
  // With the child's ends closed here, a read gives 0 once no process holds the writing end any
  // more, which is how the loop below learns of the end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (output == Output::broken) {
    close(out[0]);
    // Keeps a valid descriptor in the poll set; its first read gives 0, so the loop counts it as
    // closed.
    out[0] = open("/dev/null", O_RDONLY);  // at its end at once
  }
  // Without this, writing to a program that has already ended would kill the test process. The
  // setting holds for the whole process and is not undone.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    // The program may end without reading all of it.
  }
  close(in[1]);
  Batch b;
  const auto start = Clock::now();
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0 && since(start) < seconds) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? b.out : b.err).append(buf, std::size_t(n));
      } else {
        close(fds[i].fd);
        // poll passes over a negative descriptor and sets its revents to 0, so a closed pipe is
        // not read again.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  // A pipe still open here means that the time ran out. The child is killed and reaped, and -1
  // then replaces the status of that kill.
  if (open_fds > 0) kill(pid, SIGKILL);
  waitpid(pid, &b.status, 0);
  if (open_fds > 0) b.status = -1;
  return b;
}

bool read_png(const std::string& path, Picture* p) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so a damaged file ends in this branch and gives
  // false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  // Only 8-bit palette pictures are accepted, because then each byte of a row is one palette
  // index. For another format *p is left untouched.
  bool ok =
      png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && png_get_bit_depth(png, info) == 8;
  if (ok) {
    p->width = int(png_get_image_width(png, info));
    p->height = int(png_get_image_height(png, info));
    png_bytepp rows = png_get_rows(png, info);
    p->index.clear();
    for (int y = 0; y < p->height; ++y)
      p->index.insert(p->index.end(), rows[y], rows[y] + p->width);
    // The rows and the palette belong to libpng's structures, so they are copied out before those
    // are destroyed.
    png_colorp colours;
    int n = 0;
    png_get_PLTE(png, info, &colours, &n);
    p->palette.clear();
    for (int i = 0; i < n; ++i)
      p->palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return ok;
}

// The folder of this test run, removed when the run ends. Never destroyed,
// so that the removal at exit still finds its name.
const std::string& temp_dir() {
  static const std::string* dir = [] {
    char t[] = "/tmp/potential-test-XXXXXX";
    auto* d = new std::string(mkdtemp(t) ? t : "");
    // The prefix is checked before removal, so a failed mkdtemp, which leaves the name empty,
    // removes nothing.
    std::atexit([] {
      const std::string& d = temp_dir();
      if (d.rfind("/tmp/potential-test-", 0) == 0) std::filesystem::remove_all(d);
    });
    return d;
  }();
  return *dir;
}

std::string temp_path(const std::string& name) { return temp_dir() + "/" + name; }

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts as there even when its target is
  // missing.
  return lstat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path) {
  std::string s;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// When the command cannot be started, *status keeps the caller's value and the result is empty.
std::string shell(const std::string& command, int* status) {
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// A Portuguese locale of this machine, in UTF-8 or in an 8-bit character
// set (ISO 8859-1 or -15); "" when there is none.
std::string portuguese_locale(bool utf8) {
  int status = -1;
  std::istringstream in(shell("locale -a", &status));
  for (std::string name; std::getline(in, name);) {
    // The lower-case copy serves only for comparing; the name is returned as the system spells it.
    // "pt_BR.utf8" fits the first kind and "pt_BR.iso88591" the second, while a bare "pt_BR" fits
    // neither.
    std::string lower;
    for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("pt_br", 0) != 0 && lower.rfind("pt_pt", 0) != 0) continue;
    const bool is_utf8 =
        lower.find(".utf8") != std::string::npos || lower.find(".utf-8") != std::string::npos;
    const bool is_latin = lower.find("8859") != std::string::npos && !is_utf8;
    if (utf8 ? is_utf8 : is_latin) return name;
  }
  return "";
}

int expected_cor(float l, int c, int r) {
  // Screen rows count downwards and the model's y upwards, so row 0 is y = 199 and row 199 is y =
  // 0.
  return cor_do_potencial(potencial(float(c), float(199 - r), bar_x0(319, l), bar_y0(199), l));
}

testing::AssertionResult is_whole_picture(const std::string& png, float l) {
  Picture p;
  if (!read_png(png, &p)) return testing::AssertionFailure() << "no picture in " << png;
  if (p.width != 320 || p.height != 200)
    return testing::AssertionFailure() << "a picture of " << p.width << " x " << p.height;
  int wrong = 0;
  auto failure = testing::AssertionFailure();
  for (int r = 0; r < 200; ++r) {
    for (int c = 0; c < 320; ++c) {
      const bool frame = r == 0 || c == 0 || r == 199 || c == 319;
      const int want = frame ? 0 : expected_cor(l, c, r);
      // wrong goes up only for a pixel that differs. The first five are described and the rest
      // just counted: 12 bad pixels give five descriptions and "12 pixels wrong".
      if (p.at(c, r) != want && ++wrong <= 5)
        failure << "pixel " << c << "," << r << " is " << p.at(c, r) << ", not " << want << "; ";
    }
  }
  if (wrong > 0) return failure << wrong << " pixels wrong for l = " << l;
  return testing::AssertionSuccess();
}

}  // namespace drive
