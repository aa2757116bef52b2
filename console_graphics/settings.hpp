// What the program tells the layer before anything else (cg::configure):
// its settings, which are data alone, and its hooks, the few functions the
// layer calls back for what only the program knows (a pixel's description,
// the lines over the picture, the contents of its files).
#pragma once

#include <functional>
#include <limits>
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
  // The text domain of the layer's messages (language.hpp): the
  // program's, whose catalogues hold them too; none: as they are written.
  std::string text_domain;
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
  // and a line of text below them.
  struct LegendLabel {
    double at;
    std::string text;
  };
  std::vector<LegendLabel> legend_labels;
  std::string legend_note;
  // The program itself makes something of the drawing (a comparison, say).
  // This, a picture file or one of the hooks' files is reason enough to
  // draw with no view at all, into memory.
  bool drawing_used = false;
};

// ---- The program's hooks ---------------------------------------------------

struct Hooks {
  // One line about the screen pixel (x, y) for a view to show while the
  // pointer rests on it; called off the drawing's path, never in a hurry,
  // from a thread of the layer's own. Empty: no probe.
  std::function<std::string(int x, int y)> describe;
  // What a view draws over the picture where it can (equipotentials, field lines),
  // never into the screen: lines, and labels for them, in screen pixels,
  // (0, 0) the top left corner of pixel (0, 0). The program places the
  // labels, for text as the view sets it: the view hands in its measure of a
  // label's text (the size of the box it draws, in screen pixels; called
  // only within the overlay's own call), or none when it shows no text, and
  // gets no labels. Asked for again, off the drawing's path, when the
  // screen has changed or the view's text has another size. Empty: none.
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
  // A filled triangle, `tip` its first corner.
  struct Arrowhead {
    Point tip, left, right;
  };
  struct Overlay {
    std::vector<Segment> lines;
    std::vector<Label> labels;
    // The box of screen pixels that nothing of the overlay covers (the
    // program's bar): rows clear_from to clear_to - 1, columns clear_left
    // to clear_right - 1 (all of them unless narrowed).
    int clear_from = 0, clear_to = 0;
    int clear_left = 0, clear_right = std::numeric_limits<int>::max();
    // Lines of a second kind, drawn so that they stand apart from the first
    // (the field lines beside the equipotentials), and arrowheads on them
    // that show their direction.
    std::vector<Segment> streamlines;
    std::vector<Arrowhead> arrowheads;
    // One line about the overlay for the view to show with it (why lines
    // asked for are not there); empty: none.
    std::string note;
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
};

}  // namespace cg
