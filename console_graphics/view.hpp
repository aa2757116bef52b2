// What every view of the screen keeps to, and the table of views.
//
// A view shows the in-memory screen somewhere (a window, the terminal's
// cells, nothing at all). It opens on the screen, its palette and the run's
// settings; it is told when the screen may have changed; it hands the keys
// pressed in it, its close request and the pointer to the calls it is given;
// and it closes, saying what went wrong while it was open. The layer knows views
// only through this contract and the table below: another view is one new
// file and one row in the table.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "console_graphics.hpp"
#include "screen.hpp"

namespace cg {

// What a view is given when it opens; the screen, palette and settings
// outlive the view. The calls, where the platform's table of views gives
// them, may be made from any of the view's threads until it has closed.
struct ViewOpening {
  const Screen& screen;
  const Palette& palette;
  // The run's settings, the picture file already resolved: `describe` says
  // whether there is a probe, `legend` asks for the colour legend where the
  // view has room for it.
  const Settings& settings;
  // The key source: a key pressed in the view (a lone modifier is not a
  // key), its close request (its close button, or its display gone away:
  // counts as a key, 0), and whether it hands keys now (true from its
  // opening, false once it no longer does: getch waits on views' keys only
  // while one does).
  std::function<void(unsigned char key)> key = {};
  std::function<void()> close_request = {};
  std::function<void(bool held)> hold_keys = {};
  // The probe (probe.hpp): the pointer over screen pixel (x, y), or off the
  // picture (x < 0); and, once a frame, the newest line to show when it
  // changed ("": the view's ordinary title again).
  std::function<void(int x, int y)> hover = {};
  std::function<std::optional<std::string>()> probe_line = {};
};

class View {
 public:
  virtual ~View() = default;

  // The screen may have changed (called at each poll of the keys: before
  // each column, within a long one that the program's own thread computes,
  // and before the final key is awaited). A view with a thread of its own
  // shows the screen at its own pace and may do nothing here.
  virtual void present() {}

  // Stops showing the screen and gives back what the view holds; called
  // once, before the view is destroyed. Returns what went wrong while the
  // view was open (its display connection lost, say), or "" when nothing.
  virtual std::string close() = 0;
};

// A view's title while the probe shows a pixel: the program's name, then
// the probe's line.
inline std::string probe_title(const Settings& settings, const std::string& line) {
  return settings.name.empty() ? line : settings.name + ": " + line;
}

// One row of the table of views.
struct ViewKind {
  const char* name;  // as the settings' view (and its variable) names it
  // Opens the view, or returns null with the reason in *why.
  std::unique_ptr<View> (*open)(const ViewOpening& opening, std::string* why);
};

// The views in the order they are tried when none is asked for.
std::span<const ViewKind> views();

}  // namespace cg
