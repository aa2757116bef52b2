// The desktop's text terminal, beyond what every platform's terminal does
// (platform.hpp): the console is standard output, its text converted from
// code page 850 to the locale's charset where it can show them; the keys
// come from the controlling terminal, with the raw mode that graphics and
// key waits need, and the signals that end or stop the program restore it.
// Writing never raises SIGPIPE; output_error() tells what could not be
// written (standard output closed, or a pipe with no reader). It knows
// nothing of graphics.
#pragma once

#include <signal.h>

#include <cstddef>

#include "platform.hpp"

namespace cg::terminal {

bool output_is_tty();

// Bytes to standard output as they are (escape sequences, UTF-8).
void write_raw(const char* bytes, std::size_t size);

// Whether the user's locale writes UTF-8.
bool locale_is_utf8();

// The size of the terminal on standard output, in cells; false when unknown.
bool size(int* rows, int* cols);

// Whether standard output is a terminal that takes escape sequences (TERM
// set, and not "dumb").
bool takes_sequences();

// Escape sequences (write_sequence, clear) are written only when standard
// output takes them; clear scrolls what the screen shows into the
// scrollback, then homes the cursor on the blank screen.

// File descriptor to read keys from: standard input when it is a terminal,
// else /dev/tty when it opens; -1 when there is no terminal to read.
int key_fd();

// The raw mode of enter_raw and leave_raw: non-canonical, without echo, on
// the key terminal. While it is on, every signal whose default action ends
// the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGXCPU, SIGXFSZ,
// SIGUSR1, a fault, ...; but SIGKILL) restores the terminal before taking
// that action, and so does the normal end of the process; a stop (SIGTSTP,
// Ctrl-Z) restores it too, and when the program is continued the raw mode
// comes back. A signal that has another action than its default when the
// handlers are installed (ignored, or handled by a sanitizer) keeps it.
bool raw();  // whether raw mode is on

// While on, Ctrl-C and Ctrl-\ arrive as ordinary bytes; Ctrl-Z still stops.
void set_signal_keys_as_bytes(bool on);

// While one lives, the asynchronous signals (SIGINT, SIGTERM, SIGTSTP,
// SIGWINCH, ...) are blocked in the thread that made it, and so in every
// thread started meanwhile, for good: the layer starts its threads under
// one, so that the handlers above run on the program's main thread only.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// A restoration step of another part of the layer (for example a view drawn
// in the terminal) that must run whenever the terminal is restored, and the
// step that undoes it when a stopped program is continued (or null). Both
// run from signal handlers: they may use only async-signal-safe calls.
void add_restore_hook(void (*suspend)(), void (*resume)() = nullptr);

// A step that runs when a signal ends the program (not at a stop), before
// the terminal is restored: from a signal handler, so with
// async-signal-safe calls only; in the process that installed the
// handlers alone, never in a child it forks. Installs the handlers, with
// or without a terminal.
void add_end_hook(void (*end)());

}  // namespace cg::terminal
