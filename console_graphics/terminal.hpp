// The text terminal: code page 850 text out in the user's character set,
// colours, clearing, and the keys of the controlling terminal with the raw
// mode that graphics and key waits need. It knows nothing of graphics.
#pragma once

#include <signal.h>

#include <cstdarg>
#include <cstddef>

namespace cg::terminal {

// Writes CP850 bytes to standard output, converted to the locale's charset
// where it can show them, and flushes.
void write_cp850(const char* text, std::size_t size);

bool output_is_tty();

// The error number of the first text that could not be written to standard
// output (closed, or a pipe with no reader), or 0. Writing never raises
// SIGPIPE.
int output_error();

// Reads formatted input typed by the user, as vscanf does from standard
// input.
int scan(const char* format, va_list args);

// Bytes to standard output as they are (escape sequences, UTF-8).
void write_raw(const char* bytes, std::size_t size);

// Whether the user's locale writes UTF-8.
bool locale_is_utf8();

// The size of the terminal on standard output, in cells; false when unknown.
bool size(int* rows, int* cols);

// Whether standard output is a terminal that takes escape sequences (TERM
// set, and not "dumb").
bool takes_sequences();

// Escape sequences, written only when standard output takes them.
// clear scrolls what the screen shows into the scrollback, then homes the
// cursor on the blank screen.
void clear();
void set_colour(int colour);  // 0..15
void reset_colour();

// File descriptor to read keys from: standard input when it is a terminal,
// else /dev/tty when it opens; -1 when there is no terminal to read.
int key_fd();

// Non-canonical mode without echo on the key terminal, and back. While it is
// on, SIGINT, SIGTERM, SIGHUP and SIGQUIT restore the terminal before taking
// their default action, and so does the normal end of the process; a stop
// (SIGTSTP, Ctrl-Z) restores it too, and when the program is continued the
// raw mode comes back.
void enter_raw();
void leave_raw();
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

// A step that runs when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the program
// (not at a stop), before the terminal is restored: from a signal handler,
// so with async-signal-safe calls only. Installs the handlers, with or
// without a terminal.
void add_end_hook(void (*end)());

}  // namespace cg::terminal
