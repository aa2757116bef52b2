// The console and graphics operations the program stands on: text output in
// code page 850, a yellow address, the keyboard, and a 256-colour graphics
// screen chosen through installable drivers. This header, with the
// settings it takes (settings.hpp), the user's language (language.hpp) and
// the loader of the program's own modules (module.hpp), is all of the
// layer that the program sees.
//
// Behind these calls: an in-memory screen of palette indices, and a
// platform (core/platform.hpp) that shows it: on the desktop the terminal
// (text, keys, raw mode) and the views of the screen (a window, else the
// terminal's own cells), and the files the run asks for (a PNG of the
// screen among them), written when the program first waits for a key with
// graphics open; in a web page its console and its canvas. The program
// never learns which platform or which views are running.
//
// Settings, given by configure or else read from the environment when
// graphics start, under the program's prefix (PREFIX_):
//   PREFIX_PNG=file.png      save the screen as an indexed PNG (see getch);
//                            with no view, draw into memory for it alone.
//   PREFIX_VIEW=window|terminal|none   force the view instead of taking
//                            the first that opens, in that order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings.hpp"

namespace cg {

// ---- The run -------------------------------------------------------------

// Takes the program's settings and hooks (settings.hpp); called before
// anything else, at most once.
void configure(const Settings& settings, Hooks hooks);

// ---- Console -------------------------------------------------------------

// Writes formatted text, given in code page 850, to standard output in the
// terminal's character set, at once.
void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Like printf, for text in UTF-8 rather than code page 850: the program's
// own messages (language.hpp), never the course's texts.
void printf_utf8(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads formatted input from standard input (or what configure gave it), as
// scanf does; the text written before it is on screen first.
int scanf(const char* format, ...) __attribute__((format(scanf, 1, 2)));

// The number the program made of what scanf read. A platform with controls
// of its own for that input shows it there (a page: its field, slider and
// link); the desktop has none.
void number_read(double value);

// Clears the terminal and homes the cursor (only when standard output is one).
void clrscr();

// Colour 0..15 of later cprintf text (the 16 text colours: 14 is yellow).
void textcolor(int colour);

// Like printf, in the colour set by textcolor; the colour does not outlast it.
void cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Non-zero when a key is waiting (terminal or window); the key stays waiting.
int kbhit();

// Takes the next key, waiting for one; Ctrl-C is an ordinary key here.
// Returns at once when nothing can ever deliver a key. The first call while
// graphics are open takes the screen as finished: the picture and the other
// files asked for are written before the wait (what fails is said at
// closegraph). When the view "none" was asked for and a key can come, a
// line on standard error says where they went and that a key ends the
// program.
int getch();

// ---- Graphics ------------------------------------------------------------

inline constexpr std::int16_t DETECT = 0;

// Registers a driver by name with its detect callback, which answers the mode
// it wants (0 or more) or a negative number when its display is absent.
// Returns the number that selects the driver in initgraph.
int installuserdriver(const char* name, int (*detect)());

// Starts graphics. With *graphdriver == DETECT the installed detect callbacks
// are asked in the order installed; the first to answer a mode picks its
// driver. "SVGA256" is built in: mode 0 is a 320 x 200 screen of 256 palette
// indices with the standard VGA default palette. No driver code is ever loaded
// from a file, so path is not used. On failure the screen stays closed, a
// line on standard error says why, and getmaxx() and getmaxy() report 0.
void initgraph(std::int16_t* graphdriver, std::int16_t* graphmode, const char* path);

int getmaxx();
int getmaxy();

// Sets pixel (x, y), rows counted down from the top, to palette index colour.
void putpixel(int x, int y, int colour);
// Sets the n pixels (x, y[i]) of one column to palette indices colours[i],
// as putpixel sets each, in one go: a column of a scan at a time.
void putcolumn(int x, const int* y, const std::int16_t* colours, std::size_t n);

// The red, green and blue (0 to 255) that each of the screen's 256 palette
// indices shows, for a picture the program makes of the screen itself.
std::array<std::array<std::uint8_t, 3>, 256> palette();

// Leaves graphics: the views close, the files asked for are saved if getch
// has not saved them (or the screen has changed since), the terminal is
// restored and its text screen cleared, and then what failed is said on
// standard error. Does nothing visible when graphics never started.
void closegraph();

// ---- Messages ----------------------------------------------------------------

// A file name or a variable's value as a message shows it, quoted as GNU
// tools quote for a shell (ls --quoting-style=shell-escape): as it is when
// nothing in it is special to a shell or a terminal (letters, digits,
// UTF-8 characters, %+,-./:@]_ and the like); else in '...' (or "..." around
// a lone '), each control character, and each byte that is no UTF-8
// character, as $'\n', $'\033', $'\351'. The line it is in stays one line,
// and no escape sequence in it reaches a terminal. With `always`, in quotes
// even when nothing needs them ('map.png'), as those tools quote an
// argument they name (shell-escape-always).
std::string quoted(std::string_view text, bool always = false);

// UTF-8 text (a message of the program's own) as the terminal shows it, for
// a line the program writes itself (on standard error, say): in the
// character set of the user's locale; as it is where that is UTF-8 or
// cannot show more than ASCII, and so are bytes that are no UTF-8 (a
// system's reason, already in the locale's character set).
std::string terminal_text(std::string_view utf8);

// ---- End of the run --------------------------------------------------------

// The process's exit status: 0, or 1 once the layer has reported a failure on
// standard error (a screen that could not open, a picture not saved).
int exit_status();

}  // namespace cg
