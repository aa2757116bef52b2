// The contract every platform of the layer implements: its terminal (the
// console's text and the line scanf reads), its keys, its views of the
// screen and its files. The operations of console_graphics.hpp
// (core/console_graphics.cpp) know a platform only through what is
// declared here; each platform defines all of it in a folder of its own
// (desktop/, web/), and the build takes one platform's sources in place of
// the other's. Another platform is another such folder and its source list.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "screen.hpp"
#include "settings.hpp"

// ---- The terminal --------------------------------------------------------------

namespace cg::terminal {

// Writes CP850 bytes to the console, in its character set, at once.
void write_cp850(const char* text, std::size_t size);

// Writes UTF-8 text (the program's own messages) to the console, in its
// character set, at once.
void write_utf8(const char* text, std::size_t size);

// UTF-8 text in the console's character set, for a line the layer writes
// itself or a title: bytes that are no UTF-8 (a system's reason, in the
// locale's character set already) stay as they are.
std::string from_utf8(std::string_view text);

// Writes an escape sequence (a colour, say) where the console takes them;
// elsewhere it is dropped.
void write_sequence(std::string_view sequence);

// Clears the console's screen and homes its cursor, where it has one.
void clear();

// Reads formatted input that the user types, as vscanf does.
int scan(const char* format, va_list args);

// The number the program made of what it read (cg::number_read).
void number_read(double value);

// The console as graphics need it while they are open, and back: keys
// taken one at a time, without echo, the console restored whatever ends
// the program.
void enter_raw();
void leave_raw();

// The error number of the first text that could not be written, or 0.
int output_error();

}  // namespace cg::terminal

// ---- The layer's messages ---------------------------------------------------------

namespace cg {

// A message of the layer's own in the user's language (language.hpp): its
// translation in the text domain that the program's settings name, else
// the message itself; UTF-8. Parts go in through cg::format.
const char* tr(const char* text) __attribute__((format_arg(1)));

}  // namespace cg

// ---- The keys ---------------------------------------------------------------

// The one key source: the console's keys and every open view's.
namespace cg::keys {

// Whether any key can ever come (there is a terminal, or a view that hands
// keys); when none can, take() returns at once.
bool can_come();

// Whether a key is waiting; the key stays waiting.
bool waiting();

// Takes the next key, waiting for one; Ctrl-C is an ordinary key here.
// Returns 0 at once when nothing can ever deliver a key.
int take();

}  // namespace cg::keys

// ---- The views ----------------------------------------------------------------
//
// A view shows the in-memory screen somewhere (a window, the terminal's
// cells, a page's canvas, nothing at all). It opens on the screen, its
// palette, the run's settings and the program's hooks; it is told when the
// screen may have changed; it hands the keys pressed in it, its close
// request and the pointer to the calls it is given; and it closes, saying
// what went wrong while it was open. The layer knows views only through
// this contract and the platform's table of them: another view is one new
// file and one row in its platform's table.

namespace cg {

// The probe's policy, the same in every view of every platform: a pixel the
// pointer has come to is described at once; while it rests there and the
// screen changes (the pixel may have been drawn since), it is described
// again at most this often.
inline constexpr std::chrono::milliseconds kProbeAgain{250};

// What a view is given when it opens; the screen, palette, settings and
// hooks outlive the view. The calls, where the platform's table of views
// gives them, may be made from any of the view's threads until it has
// closed.
struct ViewOpening {
  const Screen& screen;
  const Palette& palette;
  // The run's settings, the picture file already resolved: `legend` asks
  // for the colour legend where the view has room for it.
  const Settings& settings;
  // The program's hooks: `describe` says whether there is a probe,
  // `overlay` whether lines go over the picture.
  const Hooks& hooks;
  // The key source: a key pressed in the view (a lone modifier is not a
  // key), its close request (its close button, or its display gone away:
  // counts as a key, 0), and whether it hands keys now (true from its
  // opening, false once it no longer does: getch waits on views' keys only
  // while one does).
  std::function<void(unsigned char key)> key = {};
  std::function<void()> close_request = {};
  std::function<void(bool held)> hold_keys = {};
  // The probe: the pointer over screen pixel (x, y), or off the picture
  // (x < 0); and, once a frame, the newest line to show when it changed
  // ("": the view's ordinary title again).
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

// The platform's views in the order they are tried when none is asked for.
std::span<const ViewKind> views();

// ---- The files ------------------------------------------------------------------

// Writes a file's contents to f; false with the reason in *why (or "" for
// the stream's own error).
using WriteFile = std::function<bool(std::FILE* f, std::string* why)>;

// Writes the file at path. A regular file (or none yet) is written beside
// it, then renamed over it, so that a failure never leaves a partial file
// under that name; a symbolic link stays, and the file it names is written
// so; a device or a pipe is written into as it is. Returns false with the
// reason in *why.
bool replace_file(const std::string& path, const WriteFile& write, std::string* why);

// Writes the screen to path as an 8-bit indexed PNG that carries the
// palette, so that every pixel's palette index reads back exactly; as
// replace_file writes a file. Returns false with the reason in *why.
bool save_png(const Screen& screen, const Palette& palette, const char* path, std::string* why);

// The file written beside its target is named "." + name + "-" and six
// letters ("file" when no name is given); set before the first file.
void name_temporary_files(const std::string& name);

}  // namespace cg
