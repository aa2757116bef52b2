#include "terminal.hpp"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace cg::terminal {
namespace {

// A standard stream closed at the start would hand its number to the next
// file opened (the picture, say), and text would land there: give each
// closed one /dev/null before anything opens.
//
// Text that cannot be written (standard output closed, or a pipe whose
// reader has gone) must not end the run: SIGPIPE is ignored, and the first
// failure is kept for the end.
std::atomic<int> g_output_error{0};

const bool g_standard_streams_open = [] {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      if (fd == STDOUT_FILENO) g_output_error = EBADF;
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

// ---- Text ------------------------------------------------------------------

// The converter from CP850 to the locale's charset, or none when the locale
// cannot show those characters (the C locale) or is itself CP850.
const char* codeset() {
  static const char* name = [] {
    std::setlocale(LC_CTYPE, "");  // numbers keep reading in the C locale
    const char* c = nl_langinfo(CODESET);
    return c ? c : "";
  }();
  return name;
}

iconv_t converter() {
  static iconv_t cd = [] {
    const char* name = codeset();
    if (!*name || std::strcmp(name, "ANSI_X3.4-1968") == 0 || std::strcmp(name, "CP850") == 0 ||
        std::strcmp(name, "IBM850") == 0)
      return iconv_t(-1);
    return iconv_open(name, "CP850");
  }();
  return cd;
}

// Text through a converter; a byte it cannot take passes unchanged.
std::string converted(iconv_t cd, const char* text, std::size_t size) {
  std::string out;
  char buf[512];
  char* in = const_cast<char*>(text);
  std::size_t left = size;
  while (left > 0) {
    char* o = buf;
    std::size_t room = sizeof buf;
    const std::size_t r = iconv(cd, &in, &left, &o, &room);
    out.append(buf, std::size_t(o - buf));
    if (r == std::size_t(-1) && errno != E2BIG) {
      out.push_back(*in++);
      --left;
    }
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return out;
}

// Whether UTF-8 text goes to the terminal as it is: the locale writes
// UTF-8, or shows no more than ASCII (the C locale), where the bytes
// beyond it have always gone as they are.
bool utf8_as_it_is() {
  const char* name = codeset();
  return !*name || std::strcmp(name, "UTF-8") == 0 || std::strcmp(name, "ANSI_X3.4-1968") == 0;
}

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {  // closed or broken output: nothing more to show
      int none = 0;
      if (fd == STDOUT_FILENO) g_output_error.compare_exchange_strong(none, w < 0 ? errno : EIO);
      return;
    }
    p += w;
    n -= std::size_t(w);
  }
}

// ---- Raw mode ----------------------------------------------------------------

int g_key_fd = -2;  // -2: not looked up yet
termios g_saved;
std::atomic<bool> g_raw{false};
std::atomic<bool> g_saved_valid{false};

// The signals whose default action ends the process, but the real-time
// ones (their numbers are known when the program runs), SIGKILL, which no
// handler sees, and SIGPIPE, which is ignored: a write that fails says why.
constexpr int kEnding[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
bool g_handlers_installed = false;
pid_t g_owner = 0;  // the process that installed them (a child forked later is another)
std::atomic<bool> g_signal_keys_as_bytes{false};

struct Hook {
  void (*suspend)();
  void (*resume)();
};
constexpr int kMaxHooks = 4;
Hook g_hooks[kMaxHooks] = {};
std::atomic<int> g_hook_count{0};

constexpr int kMaxEndHooks = 2;
void (*g_end_hooks[kMaxEndHooks])() = {};
std::atomic<int> g_end_hook_count{0};

void apply(bool signal_keys_as_bytes);

void run_restore() {
  for (int i = 0, n = g_hook_count.load(); i < n; ++i) g_hooks[i].suspend();
  if (g_raw.exchange(false) && g_saved_valid.load()) tcsetattr(g_key_fd, TCSANOW, &g_saved);
}

void on_signal(int sig, siginfo_t* info, void*);

void handle(int sig) {
  struct sigaction sa {};
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO;
  sigfillset(&sa.sa_mask);  // one restoration at a time; the others' signals wait
  sigaction(sig, &sa, nullptr);
}

// Whether the signal is the fault of an instruction (not one sent), which
// the instruction meets again when the handler returns.
bool is_fault(int sig, const siginfo_t* info) {
  return (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info &&
         info->si_code > 0 && info->si_code != SI_KERNEL;
}

void on_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const bool was_raw = g_raw.load();
  // A child forked meanwhile has no terminal and no files of its own here.
  const bool ours = getpid() == g_owner;
  if (ours && sig != SIGTSTP)
    for (int i = 0, n = g_end_hook_count.load(); i < n; ++i) g_end_hooks[i]();
  if (ours) run_restore();
  // Then the signal's own action: default, as if no handler had been there.
  signal(sig, SIG_DFL);
  if (is_fault(sig, info)) {
    errno = saved_errno;
    return;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Only a stop (Ctrl-Z) comes back here, when the shell continues the
  // program: the terminal goes back to what the program had made of it.
  handle(sig);
  if (was_raw) {
    g_raw = true;
    apply(g_signal_keys_as_bytes.load());
  }
  for (int i = 0, n = g_hook_count.load(); i < n; ++i)
    if (g_hooks[i].resume) g_hooks[i].resume();
  errno = saved_errno;
}

// Handles each signal that would end the program or stop it, where it has
// its default action: one ignored (nohup) stays ignored, and one that
// another part of the process handles (a sanitizer's, a profiler's) stays
// theirs.
void install_handlers() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  g_owner = getpid();
  const auto take = [](int sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
        old.sa_handler == SIG_DFL)
      handle(sig);
  };
  for (int sig : kEnding) take(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take(sig);
  take(SIGTSTP);
  std::atexit(run_restore);
}

void apply(bool signal_keys_as_bytes) {
  termios t = g_saved;
  t.c_lflag &= tcflag_t(~(ICANON | ECHO));
  if (signal_keys_as_bytes) {
    // Ctrl-C and Ctrl-\ become bytes; Ctrl-Z keeps handing the terminal back.
    t.c_cc[VINTR] = _POSIX_VDISABLE;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
  }
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(g_key_fd, TCSANOW, &t);
}

}  // namespace

void write_cp850(const char* text, std::size_t size) {
  std::fflush(stdout);  // keep order with anything written through stdio
  iconv_t cd = converter();
  if (cd == iconv_t(-1)) {
    write_all(STDOUT_FILENO, text, size);
    return;
  }
  // A character this charset cannot show passes as its byte.
  const std::string out = converted(cd, text, size);
  write_all(STDOUT_FILENO, out.data(), out.size());
}

std::string from_utf8(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || utf8_as_it_is()) return std::string(text);
  // Each call a converter of its own: titles are made on the views' threads.
  // What the charset has no character for comes as its nearest (a '?').
  const iconv_t cd = iconv_open((std::string(codeset()) + "//TRANSLIT").c_str(), "UTF-8");
  if (cd == iconv_t(-1)) return std::string(text);
  std::string out = converted(cd, text.data(), text.size());
  iconv_close(cd);
  return out;
}

void write_utf8(const char* text, std::size_t size) {
  std::fflush(stdout);
  const std::string out = from_utf8(std::string_view(text, size));
  write_all(STDOUT_FILENO, out.data(), out.size());
}

bool output_is_tty() {
  static const bool tty = isatty(STDOUT_FILENO);
  return tty;
}

bool takes_sequences() {
  static const bool yes = [] {
    const char* term = std::getenv("TERM");
    return output_is_tty() && term && *term && std::strcmp(term, "dumb") != 0;
  }();
  return yes;
}

int scan(const char* format, va_list args) { return std::vscanf(format, args); }

void write_raw(const char* bytes, std::size_t size) { write_all(STDOUT_FILENO, bytes, size); }

bool locale_is_utf8() { return std::strcmp(codeset(), "UTF-8") == 0; }

bool size(int* rows, int* cols) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  *rows = ws.ws_row;
  *cols = ws.ws_col;
  return true;
}

void clear() {
  if (!takes_sequences()) return;
  int rows = 24, cols = 80;
  size(&rows, &cols);
  // From the last row, a line feed a row moves all that shows into the
  // scrollback; then home and erase.
  const std::string s = "\033[" + std::to_string(rows) + ";1H" +
                        std::string(std::size_t(rows), '\n') + "\033[H\033[2J";
  write_all(STDOUT_FILENO, s.data(), s.size());
}

void write_sequence(std::string_view sequence) {
  if (takes_sequences()) write_all(STDOUT_FILENO, sequence.data(), sequence.size());
}

// The terminal has no controls of its own for what the program reads.
void number_read(double) {}

int key_fd() {
  if (g_key_fd == -2) {
    if (isatty(STDIN_FILENO)) {
      g_key_fd = STDIN_FILENO;
    } else {
      g_key_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (g_key_fd >= 0 && !isatty(g_key_fd)) {
        close(g_key_fd);
        g_key_fd = -1;
      }
    }
  }
  return g_key_fd;
}

void enter_raw() {
  if (key_fd() < 0 || g_raw.load()) return;
  if (!g_saved_valid.load()) {
    if (tcgetattr(g_key_fd, &g_saved) != 0) return;
    g_saved_valid = true;
  }
  install_handlers();
  g_raw = true;
  apply(false);
}

void leave_raw() {
  if (g_raw.exchange(false)) tcsetattr(g_key_fd, TCSANOW, &g_saved);
}

bool raw() { return g_raw.load(); }

int output_error() { return g_output_error.load(); }

void set_signal_keys_as_bytes(bool on) {
  g_signal_keys_as_bytes = on;
  if (g_raw.load()) apply(on);
}

SignalsBlocked::SignalsBlocked() {
  sigset_t async;
  sigfillset(&async);
  // Those a fault raises in the thread itself stay as they are.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
    sigdelset(&async, sig);
  pthread_sigmask(SIG_BLOCK, &async, &old_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void add_restore_hook(void (*suspend)(), void (*resume)()) {
  const int n = g_hook_count.load();
  if (n < kMaxHooks) {
    g_hooks[n] = {suspend, resume};
    g_hook_count = n + 1;
  }
  install_handlers();
}

void add_end_hook(void (*end)()) {
  const int n = g_end_hook_count.load();
  if (n < kMaxEndHooks) {
    g_end_hooks[n] = end;
    g_end_hook_count = n + 1;
  }
  install_handlers();
}

}  // namespace cg::terminal
