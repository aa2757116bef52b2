// The key source over poll(2): the terminal's descriptor and a pipe the views
// write their keys into.
#include "keys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal.hpp"

namespace cg::keys {
namespace {

// A pipe that the views write one byte a key into, polled beside the
// terminal; made once, kept for the life of the process.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
};

Pipe& views_pipe() {
  static Pipe p;
  return p;
}

std::atomic<int> g_senders{0};    // views that hand keys now
std::atomic<bool> g_sent{false};  // whether a view ever wrote a key into the pipe

// Mouse reports among the terminal's bytes: where they go, and the bytes
// read from the terminal that are keys (or the start of a report) not yet
// taken.
void (*g_on_pointer)(int, int) = nullptr;
std::string g_pending;

// Takes the whole reports "ESC [ < b ; col ; row M" (or m) out of
// g_pending; an unfinished one at its end stays for the bytes to come.
void take_reports() {
  std::string keys;
  std::size_t i = 0;
  while (i < g_pending.size()) {
    const std::size_t rest = g_pending.size() - i;
    if (rest < 3 && rest > 1 && g_pending.compare(i, rest, "\033[<", rest) == 0) {
      keys += g_pending.substr(i);  // the start of a report: wait for the rest
      break;
    }
    if (g_pending.compare(i, 3, "\033[<") != 0) {
      keys += g_pending[i++];
      continue;
    }
    std::size_t j = i + 3;
    while (j < g_pending.size() &&
           (std::isdigit((unsigned char)g_pending[j]) || g_pending[j] == ';'))
      ++j;
    if (j >= g_pending.size()) {
      keys += g_pending.substr(i);  // unfinished: wait for the rest
      break;
    }
    if (g_pending[j] == 'M' || g_pending[j] == 'm') {
      int b = 0, col = 0, row = 0;
      if (std::sscanf(g_pending.c_str() + i + 3, "%d;%d;%d", &b, &col, &row) == 3 && g_on_pointer)
        g_on_pointer(row, col);
      i = j + 1;
    } else {
      keys += g_pending[i++];  // not a report after all
    }
  }
  g_pending = std::move(keys);
}

// Reads what the terminal has (without waiting) into g_pending and takes
// the mouse reports out; true when the terminal has ended.
bool pump(int tty) {
  for (;;) {
    pollfd p{tty, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char buf[256];
    const ssize_t n = read(tty, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return true;
    g_pending.append(buf, std::size_t(n));
    take_reports();
  }
}

// Whether g_pending holds a key: bytes other than an unfinished report.
bool key_pending() {
  return !g_pending.empty() && g_pending != "\033[" && g_pending.compare(0, 3, "\033[<") != 0;
}

// The view keys' descriptor while they can matter: a view hands keys, or
// one handed a key before it closed. A run without a view that ever sent
// one (a picture drawn into memory alone) asks the pipe nothing.
int views_fd() {
  const int fd = views_pipe().read;
  if (fd < 0) return -1;
  if (g_senders.load() > 0) return fd;
  if (!g_sent.load()) return -1;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 ? fd : -1;
}

}  // namespace

void send(unsigned char key) {
  g_sent = true;
  if (::write(views_pipe().write, &key, 1) < 0) {
    // The pipe is full of keys no one has read yet: one more adds nothing.
  }
}

void hold(bool held) {
  views_pipe();
  if (held)
    ++g_senders;
  else
    --g_senders;
}

void set_pointer(void (*on_pointer)(int row, int col)) {
  if (!on_pointer && g_on_pointer && terminal::key_fd() >= 0) pump(terminal::key_fd());
  g_on_pointer = on_pointer;
}

bool can_come() { return terminal::key_fd() >= 0 || views_fd() >= 0; }

bool waiting() {
  if (g_on_pointer && terminal::key_fd() >= 0) {
    if (pump(terminal::key_fd())) return true;  // its end, which getch takes
    pollfd views{views_fd(), POLLIN, 0};
    return key_pending() || poll(&views, 1, 0) > 0;
  }
  if (key_pending()) return true;
  pollfd fds[2] = {{terminal::key_fd(), POLLIN, 0}, {views_fd(), POLLIN, 0}};
  if (fds[0].fd < 0 && fds[1].fd < 0) return false;  // no key can ever come
  if (poll(fds, 2, 0) <= 0) return false;
  return (fds[0].revents | fds[1].revents) != 0;
}

int take() {
  const int tty = terminal::key_fd();
  pollfd fds[2] = {{tty, POLLIN, 0}, {views_fd(), POLLIN, 0}};
  if (fds[0].fd < 0 && fds[1].fd < 0) return 0;  // no key can ever come
  const bool was_raw = terminal::raw();
  terminal::enter_raw();
  terminal::set_signal_keys_as_bytes(true);
  int key = 0;
  for (;;) {
    if (key_pending()) {
      // One key's bytes arrive together (an arrow is ESC [ A): take them all.
      key = (unsigned char)g_pending[0];
      g_pending.clear();
      break;
    }
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;  // a signal that did not end us (a stop): wait on
      break;
    }
    unsigned char buf[64];
    if (fds[1].revents & POLLIN) {
      if (read(fds[1].fd, buf, 1) == 1) key = buf[0];
      break;
    }
    if (fds[0].revents && g_on_pointer) {
      if (pump(tty)) break;  // the end of the terminal, which no key can follow
      continue;
    }
    if (fds[0].revents) {
      // One key's bytes arrive together (an arrow is ESC [ A): take them all.
      const ssize_t n = read(tty, buf, sizeof buf);
      if (n > 0) key = buf[0];
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;  // also at the end of the terminal, which no key can follow
    }
  }
  terminal::set_signal_keys_as_bytes(false);
  if (!was_raw) terminal::leave_raw();
  return key;
}

}  // namespace cg::keys
