#include "figure.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "contours.hpp"

namespace figure {

bool is_vector(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e == "svg" || e == "pdf";
}

Sizes sizes(double f, int panels) {
  // The title and its note above, the strip of the bar, the axes' ticks
  // and titles, the colour bar with its labels, and below it its note, in
  // two lines a panel of its own, three beside another.
  const double note = panels > 1 ? 3.4 * f : 2.4 * f;
  return {f, 6 * f, 3.2 * f, 1.4 * f, 4 * f, 1.5 * f, 1.5 * f, note, 6 * f, 2 * f, f};
}

Layout layout(const Data& d, const Request& r) {
  const int panels = r.show == Show::both ? 2 : 1;
  Layout L;
  if (r.scale > 0 || !is_vector(r.path)) {
    // Whole output pixels a screen pixel, and every part at a whole pixel.
    L.scale = r.scale > 0 ? r.scale : kPngScale;
    Sizes s = sizes(std::max(10.0, 4 * L.scale), panels);
    for (double* v : {&s.left, &s.top, &s.strip, &s.axis, &s.bar, &s.labels, &s.note, &s.gap,
                      &s.right, &s.bottom})
      *v = std::round(*v);
    L.sizes = s;
  } else {
    // As wide as the page's text, whatever the panels.
    L.sizes = sizes(kPageFont, panels);
    const Sizes& s = L.sizes;
    L.scale =
        (kPageWidth - s.left - s.right - (panels - 1) * s.gap) / (panels * std::max(1, d.width));
  }
  Sizes& s = L.sizes;
  const double pw = d.width * L.scale, ph = d.height * L.scale;
  L.width = s.left + panels * pw + (panels - 1) * s.gap + s.right;
  if (!d.note.empty()) {
    // The note under the title, in lines of its text (at 0.9 the font, a
    // character about half as wide) as many as the figure's width needs.
    const double chars = double(d.note.size() + 2),
                 per_line = (L.width - 2 * s.font) / (0.5 * s.font);
    s.top = std::round(2.6 * s.font + std::ceil(chars / per_line) * 1.15 * s.font);
  }
  L.height = s.top + s.strip + ph + s.axis + s.bar + s.labels + s.note + s.bottom;
  const double first_x = s.left, second_x = s.left + pw + s.gap, top = s.top + s.strip;
  if (r.show != Show::error) {
    L.potential_x = first_x;
    L.potential_y = top;
  }
  if (r.show != Show::potential) {
    L.error_x = r.show == Show::both ? second_x : first_x;
    L.error_y = top;
  }
  return L;
}

ErrorScale error_scale(const std::vector<double>& percent) {
  double least = INFINITY, most = 0;
  bool zero = false;
  for (double e : percent) {
    if (std::isnan(e) || std::isinf(e)) continue;
    if (e > 0) {
      least = std::min(least, e);
      most = std::max(most, e);
    } else {
      zero = true;
    }
  }
  ErrorScale scale;
  if (!(most > 0)) {  // nothing to span: the scale as it was
    scale.below = zero;
    return scale;
  }
  scale.high = int(std::ceil(std::log10(most)));
  scale.low = int(std::floor(std::log10(least)));
  if (scale.high == scale.low) ++scale.high;
  if (scale.high > 2) {  // past 100 %: a potential more than twice the exact one
    scale.high = 2;
    scale.above = true;
    scale.low = std::min(scale.low, scale.high - 1);
  }
  if (scale.high - scale.low > kMostDecades) {
    scale.low = scale.high - kMostDecades;
    scale.below = true;
  }
  scale.below = scale.below || zero;
  return scale;
}

std::string decade_label(const ErrorScale& scale, int decade) {
  std::string t;
  if (decade == scale.low && scale.below) t = "\u2264 ";
  if (decade == scale.high && scale.above) t = "\u2265 ";
  if (decade >= 0) {
    char s[32];
    std::snprintf(s, sizeof s, "%g", std::pow(10.0, decade));
    return t + s + " %";
  }
  return t + "1e" + std::to_string(decade) + " %";
}

std::array<std::uint8_t, 3> error_colour(double percent, const ErrorScale& scale) {
  // viridis at ten evenly spaced places, linearly between them.
  static const std::uint8_t stops[10][3] = {
      {0x44, 0x01, 0x54}, {0x48, 0x28, 0x78}, {0x3E, 0x4A, 0x89}, {0x31, 0x68, 0x8E},
      {0x26, 0x82, 0x8E}, {0x1F, 0x9E, 0x89}, {0x35, 0xB7, 0x79}, {0x6D, 0xCD, 0x59},
      {0xB4, 0xDE, 0x2C}, {0xFD, 0xE7, 0x25}};
  double t = percent > 0 ? (std::log10(percent) - scale.low) / (scale.high - scale.low) : 0;
  t = std::clamp(t, 0.0, 1.0) * 9;
  const int k = std::min(8, int(t));
  const double f = t - k;
  std::array<std::uint8_t, 3> c;
  for (int i = 0; i < 3; ++i)
    c[std::size_t(i)] =
        std::uint8_t(std::lround(stops[k][i] + f * (stops[k + 1][i] - stops[k][i])));
  return c;
}

}  // namespace figure

// ---- The drawing, in a module of its own ----------------------------------
//
// cairo and pango come with some thirty libraries: they are loaded, with
// the module that draws (figure_cairo.cpp), only when a figure is made
// (module.hpp), so that every other run starts without them.

#if defined(POTENTIAL_FIGURE_MODULE) && defined(POTENTIAL_FIGURE_MODULE_INSTALLED)

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messages.hpp"
#include "module.hpp"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig, under pango, keeps its caches of fonts until the process ends:
// not a leak of the program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace figure {
namespace {

// Writes all of the bytes, or returns false.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

// The figure drawn by its module, here: its file's contents, or none and why.
std::string draw_with_module(const Data& d, const Request& r, std::string* why) {
  using Draw = void (*)(const Data* d, const Request* r, std::string* bytes, std::string* why);
  const auto draw = reinterpret_cast<Draw>(cg::module_entry(
      {POTENTIAL_FIGURE_MODULE, POTENTIAL_FIGURE_MODULE_INSTALLED}, "potential_draw_figure", why));
  std::string bytes;
  if (draw) draw(&d, &r, &bytes, why);
  return bytes;
}

// In the child: the figure drawn, and on `out` a byte, 'y' with the file's
// contents after it or 'n' with why not. It ends as it is, by _exit: none of
// the program's own ends (its files, its terminal) are the child's.
[[noreturn]] void draw_here(const Data& d, const Request& r, int out) {
  std::string why;
  const std::string bytes = draw_with_module(d, r, &why);
  const std::string said = bytes.empty() ? "n" + why : "y" + bytes;
  _exit(write_all(out, said.data(), said.size()) ? 0 : 1);
}

// The last line the drawing wrote on its standard error, with nothing in it
// that a terminal takes for control.
std::string last_line(const std::string& text) {
  const std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  const std::size_t newline = text.find_last_of('\n', end);
  const std::size_t from = newline == std::string::npos ? 0 : newline + 1;
  std::string line = text.substr(from, end + 1 - from);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return line;
}

// Why the figure was not saved when its drawing could not start.
std::string cannot_start(int error) {
  // TRANSLATORS: why a figure was not saved: its drawing's process could
  // not start, for the system's reason.
  return cg::format(_("cannot start its drawing: %s"), std::strerror(error));
}

}  // namespace

// The figure is drawn in a child process: cairo, pango and fontconfig, with
// their thirty libraries and their threads, fail there as they may (no
// thread or no memory to be had, a library cut short) without taking the
// program down with them; what failed comes back as the reason the figure
// is not saved. The child has the program's memory as it is, the figure's
// data made and nothing of it to compute on the program's threads, and
// every signal's action the default, so that its end leaves the terminal
// and the program's files to the program.
//
// The C library keeps its allocator whole across fork() in a process with
// threads; the sanitizers' allocators do not (the child can find their
// locks held for ever), so under them the figure is drawn in the program's
// own process.
std::string render(const Data& d, const Request& r, std::string* why) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return draw_with_module(d, r, why);
#endif
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *why = cannot_start(errno);
    return "";
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    *why = cannot_start(errno);
    close(out[0]);
    close(out[1]);
    return "";
  }
  const pid_t child = fork();
  if (child == 0) {
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    draw_here(d, r, out[1]);
  }
  const int fork_error = errno;
  close(out[1]);
  close(err[1]);
  if (child < 0) {
    close(out[0]);
    close(err[0]);
    *why = cannot_start(fork_error);
    return "";
  }
  // Both pipes read to their ends, as the child writes them.
  std::string said, errors;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&said, &errors};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[1 << 16];
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        into[k]->append(buffer, std::size_t(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !said.empty()) {
    if (said[0] == 'y') return said.substr(1);
    *why = said.substr(1);
    return "";
  }
  // The drawing ended before it could say: its end, and its last words.
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    // TRANSLATORS: why a figure was not saved: the process drawing it was
    // ended by a signal (its name, "SIGSEGV", and its description).
    *why = cg::format(_("its drawing ended by SIG%s (%s)"), name ? name : "?",
                      strsignal(WTERMSIG(status)));
  } else {
    // TRANSLATORS: why a figure was not saved: the process drawing it ended
    // with this exit status.
    *why = cg::format(_("its drawing ended with status %d"),
                      WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  const std::string words = last_line(errors);
  if (!words.empty()) *why += ": " + words;
  return "";
}

}  // namespace figure

#else

namespace figure {

std::string render(const Data&, const Request&, std::string* why) {
  *why = "this build makes no figures";
  return "";
}

}  // namespace figure

#endif
