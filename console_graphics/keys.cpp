#include "keys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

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

std::atomic<int> g_senders{0};

void send(unsigned char byte) {
  if (::write(views_pipe().write, &byte, 1) < 0) {
    // The pipe is full of keys no one has read yet: one more adds nothing.
  }
}

// The view keys' descriptor while they can matter: a view hands keys, or
// one handed a key before it closed.
int views_fd() {
  const int fd = views_pipe().read;
  if (fd < 0) return -1;
  if (g_senders.load() > 0) return fd;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 ? fd : -1;
}

}  // namespace

Sender::Sender() {
  views_pipe();
  ++g_senders;
}

Sender::~Sender() { --g_senders; }

void Sender::key(unsigned char key) const { send(key); }

void Sender::close_request() const { send(0); }

bool waiting() {
  pollfd fds[2] = {{terminal::key_fd(), POLLIN, 0}, {views_fd(), POLLIN, 0}};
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
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;  // a signal that did not end us (a stop): wait on
      break;
    }
    unsigned char buf[64];
    if (fds[1].revents & POLLIN) {
      if (read(fds[1].fd, buf, 1) == 1) key = buf[0];
      break;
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
