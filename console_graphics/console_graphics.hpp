// The console and graphics operations the program stands on: text output in
// code page 850, a yellow address, the keyboard, and a 256-colour graphics
// screen chosen through installable drivers.
//
// Behind these calls: the terminal (text, keys, raw mode), an in-memory
// screen of palette indices, and the views that show it (a window, else the
// terminal's own cells), and the files the run asks for (a PNG of the
// screen among them), written when the program first waits for a key with
// graphics open. The program never learns which views are running.
//
// Settings, given by configure or else read from the environment when
// graphics start, under the program's prefix (PREFIX_):
//   PREFIX_PNG=file.png      save the screen as an indexed PNG (see getch);
//                            with no view, draw into memory for it alone.
//   PREFIX_VIEW=window|terminal|none   force the view instead of taking
//                            the first that opens, in that order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cg {

// ---- Settings of the run ---------------------------------------------------

struct Settings {
  // The program as the layer names it. Its lines on standard error begin
  // "name: "; a view's title is `title`, and "name: " and the probe's line
  // while the pointer rests on a pixel; its variables are the prefix's PNG
  // and VIEW (none are read with no prefix); a page shows `hint` where the
  // probe's line goes, until the pointer rests on the picture. The title
  // and the hint are UTF-8.
  std::string name;
  std::string title;
  std::string variable_prefix;
  std::string hint;
  // Where the screen is saved; unset: the prefix's PNG variable.
  std::optional<std::string> png;
  // window, terminal or none; unset: the prefix's VIEW variable, else the
  // first that opens.
  std::optional<std::string> view;
  // What scanf reads in place of standard input, shown after the prompt as
  // if it had been typed; unset: standard input.
  std::optional<std::string> typed;
  // The colour legend beside the picture, where a view has room for it.
  bool legend = true;
  // What the legend says: labels at places along its bar of the 256
  // indices (0 is the left edge of index 0, 256 the right edge of index 255),
  // each with the potential it stands for, in volts, and a line of text
  // below them (the note).
  struct LegendLabel {
    double at;
    std::string text;
    double volts = 0;
  };
  std::vector<LegendLabel> legend_labels;
  std::string legend_note;
  // One line about the screen pixel (x, y) for a view to show while the
  // pointer rests on it; called off the drawing's path, never in a hurry,
  // from a thread of the layer's own. Empty: no probe.
  std::function<std::string(int x, int y)> describe;
  // What a view draws over the picture where it can (the equipotentials),
  // never into the screen: lines, and labels for them, in screen pixels,
  // (0, 0) the top left corner of pixel (0, 0). The program places the
  // labels, for text as the view sets it: the view hands in its measure of a
  // label's text (the size of the box it draws, in screen pixels; called
  // only within the overlay's own call), or none when it shows no text, and
  // gets no labels. Asked for again, off the
  // drawing's path, when the screen has changed or the view's text has
  // another size. Empty: none.
  struct Segment {
    float x0, y0, x1, y1;
  };
  struct Point {
    float x, y;
  };
  struct Size {
    float w, h;
  };
  using MeasureText = std::function<Size(const std::string& text)>;
  // A line of text (UTF-8), centred on its place.
  struct Label {
    std::string text;
    Point at;
  };
  struct Overlay {
    std::vector<Segment> lines;
    std::vector<Label> labels;
    // Screen rows clear_from to clear_to - 1, which nothing of the overlay covers.
    int clear_from = 0, clear_to = 0;
  };
  std::function<Overlay(const MeasureText& measure)> overlay;
  // The run's other files, written with the picture, after it and as it is
  // (beside the target, then renamed over it); a failure is reported as the
  // picture's are: "cannot save <what> to <path>: why".
  // contents() may throw an exception whose what() says why the file
  // could not be made; that is reported as a file not saved.
  struct File {
    std::string path;
    std::string what;
    std::function<std::string()> contents;
  };
  std::vector<File> files;
  // The program itself makes something of the drawing (a comparison, say).
  // This, a picture file or one of `files` is reason enough to draw with no
  // view at all, into memory.
  bool drawing_used = false;
};

// Takes the settings; called before anything else, at most once.
void configure(const Settings& settings);

// ---- Console -------------------------------------------------------------

// Writes formatted text, given in code page 850, to standard output in the
// terminal's character set, at once.
void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads formatted input from standard input (or what configure gave it), as
// scanf does; the text written before it is on screen first.
int scanf(const char* format, ...) __attribute__((format(scanf, 1, 2)));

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

// Leaves graphics: the views close, the files asked for are saved if getch
// has not saved them (or the screen has changed since), the terminal is
// restored and its text screen cleared, and then what failed is said on
// standard error. Does nothing visible when graphics never started.
void closegraph();

// ---- End of the run --------------------------------------------------------

// The process's exit status: 0, or 1 once the layer has reported a failure on
// standard error (a screen that could not open, a picture not saved).
int exit_status();

}  // namespace cg
