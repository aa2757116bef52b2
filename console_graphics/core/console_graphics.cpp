// The operations of console_graphics.hpp, over the in-memory screen and the
// platform's contract (platform.hpp): its terminal, its key source, its
// table of views and its files.
#include "console_graphics.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "language.hpp"
#include "platform.hpp"
#include "screen.hpp"

namespace cg {
namespace {

// ---- Quoting -------------------------------------------------------------------

// The length of the character of UTF-8 at text[at] that shows as a glyph
// (U+00A0 and above: no C1 control, no surrogate, no overlong form), or 0.
std::size_t utf8_glyph(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(at);
  const std::size_t n = c >= 0xc2 && c <= 0xdf   ? 2
                        : c >= 0xe0 && c <= 0xef ? 3
                        : c >= 0xf0 && c <= 0xf4 ? 4
                                                 : 0;
  if (n == 0 || at + n > text.size()) return 0;
  std::uint32_t code = c & (0x7f >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3f);
  }
  const std::uint32_t least[] = {0, 0, 0xa0, 0x800, 0x10000};
  if (code < least[n] || (code >= 0xd800 && code < 0xe000) || code > 0x10ffff) return 0;
  return n;
}

// A byte that no shell and no terminal takes for anything but itself,
// anywhere in a word.
bool plain_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("%+,-./:@]_{}~#", c) != nullptr;
}

// A byte as an escape of $'...': \n and the like, else three octal digits.
std::string escaped(unsigned char c) {
  static const char letters[] = "abtnvfr";  // bytes 7 to 13
  if (c >= 7 && c <= 13) return std::string{'\\', letters[c - 7]};
  const char octal[] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)), char('0' + (c & 7)),
                        0};
  return octal;
}

// ---- The layer's state ---------------------------------------------------------

// The graphics screen while it is open.
struct Graphics {
  Settings settings;
  Screen screen;
  std::unique_ptr<View> view;
  // The files asked for, once written: the screen as it was then (its
  // count of changes), and a line for each that could not be.
  bool saved = false;
  std::uint64_t saved_changes = 0;
  std::vector<std::string> unsaved;
};

// Everything the operations keep between calls.
struct Layer {
  Settings settings;
  Hooks hooks;
  int status = 0;  // 1 once a failure is reported
  std::unique_ptr<Graphics> graphics;
  int colour = 7;  // of cprintf's text: the console's ordinary colour
  bool colour_set = false;
};
Layer g;

// A line on standard error, "name: what"; a failure sets the exit status,
// a note does not. The names in it come quoted; a control character that a
// library's reason holds is shown escaped, so that the line stays one.
enum class Line { failure, note };
void tell(const std::string& what, Line kind = Line::failure) {
  std::fflush(stdout);
  std::string line = g.settings.name.empty() ? "" : g.settings.name + ": ";
  for (const char c : what) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7f ? escaped(byte) : std::string(1, c);
  }
  line = terminal::from_utf8(line) + "\n";
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Standard error is gone as well: the exit status still tells.
  }
  if (kind == Line::failure) g.status = 1;
}

std::string vformat(const char* fmt, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, again);
  va_end(again);
  std::string s(std::size_t(n > 0 ? n : 0), '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, args);
  return s;
}

// The program's variable of this name, or null.
const char* variable(const char* name) {
  if (g.settings.variable_prefix.empty()) return nullptr;
  return std::getenv((g.settings.variable_prefix + name).c_str());
}

// The run's settings as the views get them: what configure gave, else the
// environment; an empty picture file is none.
Settings resolved_settings() {
  Settings s = g.settings;
  if (!s.png) {
    const char* png = variable("PNG");
    if (png) s.png = png;
  }
  if (s.png && s.png->empty()) s.png.reset();
  if (!s.view) {
    const char* view = variable("VIEW");
    if (view && *view) s.view = view;
  }
  if (s.view && s.view->empty()) s.view.reset();
  return s;
}

// What a line about the final key adds, when a key can come.
std::string key_ends() { return keys::can_come() ? tr("; a key ends the program") : ""; }

// Says that the graphics screen cannot open, and that the run goes on to
// its final key.
void cannot_open(const std::string& why) {
  // TRANSLATORS: why not, and "; a key ends the program" when one can.
  tell(format(tr("cannot open the graphics screen: %s%s"), why.c_str(), key_ends().c_str()));
}

// Writes the files the run asks for (the picture, then the others) from the
// screen as it is now; what fails is kept, to be said once the views have
// closed. Returns, for each file, where it went or that it did not.
std::string save_files(Graphics& graphics) {
  graphics.unsaved.clear();
  std::string where;
  const auto saved = [&](const std::string& what, const std::string& path, bool ok,
                         const std::string& why) {
    where += where.empty() ? "" : ", ";
    if (ok) {
      // TRANSLATORS: what is saved ("the picture", "the data" or "the
      // figure", as translated), and the file's name.
      where += format(tr("%s is saved to %s"), what.c_str(), quoted(path).c_str());
    } else {
      // TRANSLATORS: what is saved, and the file's name.
      where += format(tr("%s could not be saved to %s"), what.c_str(), quoted(path).c_str());
      // TRANSLATORS: what is saved, the file's name, and why not.
      graphics.unsaved.push_back(
          format(tr("cannot save %s to %s: %s"), what.c_str(), quoted(path).c_str(), why.c_str()));
    }
  };
  const Settings& s = graphics.settings;
  if (s.png) {
    std::string why;
    const bool ok = save_png(graphics.screen, vga_palette(), s.png->c_str(), &why);
    saved(tr("the picture"), *s.png, ok, why);
  }
  for (const Hooks::File& file : g.hooks.files) {
    std::string why, text;
    try {
      text = file.contents();
    } catch (const std::exception& e) {  // it could not be made
      saved(file.what, file.path, false, e.what());
      continue;
    }
    const bool ok = replace_file(
        file.path,
        [&](std::FILE* f, std::string* e) {
          if (std::fwrite(text.data(), 1, text.size(), f) == text.size()) return true;
          *e = std::strerror(errno);
          return false;
        },
        &why);
    saved(file.what, file.path, ok, why);
  }
  graphics.saved = true;
  graphics.saved_changes = graphics.screen.changes();
  return where;
}

// What the drawing is still made for when no view shows it, as the end of
// a line about the view ("; the picture is still saved to map.png"); "" when
// nothing is asked of it.
std::string drawn_unseen_for(const Settings& s) {
  const std::vector<Hooks::File>& files = g.hooks.files;
  if (s.png) return format(tr("; the picture is still saved to %s"), quoted(*s.png).c_str());
  if (!files.empty()) {
    // TRANSLATORS: what is saved ("the data", "the figure"), and where.
    return format(tr("; %s is still saved to %s"), files[0].what.c_str(),
                  quoted(files[0].path).c_str());
  }
  if (s.drawing_used) return tr("; the picture is still drawn, unseen");
  return "";
}

// Opens the view asked for, else the first of the table that opens; true
// when the screen can be shown or saved. A view asked for that cannot open,
// or that is not in the table, is said, and the picture is still drawn into
// memory when something is asked of it (a file, the program's own use).
bool start_svga256() {
  auto opened = std::make_unique<Graphics>();
  Graphics& graphics = *opened;
  graphics.settings = resolved_settings();
  const std::optional<std::string>& asked = graphics.settings.view;
  std::string names;
  bool known = !asked;
  for (const ViewKind& kind : views()) {
    names += (names.empty() ? "" : ", ") + std::string(kind.name);
    known = known || *asked == kind.name;
  }
  const std::string unseen = drawn_unseen_for(graphics.settings);
  if (!known) {
    const std::string variable = g.settings.variable_prefix + "VIEW=" + quoted(*asked);
    // TRANSLATORS: the variable as it was set, then the views' names
    // ("window, terminal, none"), which stay as they are.
    const std::string wrong = format(tr("%s is not one of %s"), variable.c_str(), names.c_str());
    if (unseen.empty()) {
      cannot_open(wrong);
      return false;
    }
    tell(wrong + unseen);
    g.graphics = std::move(opened);
    return true;
  }
  const ViewOpening opening{graphics.screen, vga_palette(), graphics.settings, g.hooks};
  std::string why;
  for (const ViewKind& kind : views()) {
    if (graphics.view) break;
    if (asked && *asked != kind.name) continue;
    std::string reason;
    graphics.view = kind.open(opening, &reason);
    if (!graphics.view) {
      why += why.empty() ? "" : ", ";
      // TRANSLATORS: the view's name ("window", "terminal", "none"), which
      // stays as it is, and why it cannot open.
      why += format(tr("the %s view cannot open (%s)"), kind.name, reason.c_str());
    }
  }
  if (!graphics.view && asked && !unseen.empty()) {
    tell(why + unseen + key_ends());
  } else if (!graphics.view) {
    const std::string& prefix = g.settings.variable_prefix;
    // TRANSLATORS: %s is the program's prefix of its variables.
    cannot_open(why + (prefix.empty() ? ""
                                      : format(tr("; set %sPNG=file.png to draw the picture into "
                                                  "a file without a display"),
                                               prefix.c_str())));
    return false;
  }
  g.graphics = std::move(opened);
  return true;
}

}  // namespace

// ---- Messages ----------------------------------------------------------------

const char* tr(const char* text) { return message(g.settings.text_domain.c_str(), text); }

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = vformat(fmt, args);
  va_end(args);
  return s;
}

std::string terminal_text(std::string_view utf8) { return terminal::from_utf8(utf8); }

std::string quoted(std::string_view text, bool always) {
  if (text.empty()) return "''";
  // The characters that show as themselves, each with its length; 0 for a
  // byte that does not.
  std::vector<std::size_t> glyph(text.size(), 0);
  bool plain = text != "{" && text != "}" && text[0] != '~' && text[0] != '#';
  bool shows = true, quote = false, for_double = true;
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t n = c >= 0x80 ? utf8_glyph(text, at) : c >= 0x20 && c < 0x7f ? 1 : 0;
    glyph[at] = n;
    if (n == 0) {
      plain = shows = false;
      ++at;
      continue;
    }
    if (n == 1 && !plain_byte(c)) plain = false;
    quote = quote || c == '\'';
    for_double = for_double && std::strchr("$`\\\"!", c) == nullptr;
    at += n;
  }
  if (plain) return always ? "'" + std::string(text) + "'" : std::string(text);
  if (shows && quote && for_double) return "\"" + std::string(text) + "\"";
  // In '...', a ' as '\'', and each run of bytes that do not show as $'...'
  // between two quoted parts.
  std::string out = "'";
  bool open = true;  // a quoted part is open
  for (std::size_t at = 0; at < text.size();) {
    if (glyph[at] == 0) {
      out += open ? "'$'" : "$'";
      for (; at < text.size() && glyph[at] == 0; ++at)
        out += escaped(static_cast<unsigned char>(text[at]));
      out += "'";
      open = false;
      continue;
    }
    if (!open) out += "'";
    open = true;
    out += text[at] == '\'' ? std::string("'\\''") : std::string(text.substr(at, glyph[at]));
    at += glyph[at];
  }
  if (open) out += "'";
  return out;
}

// ---- The run ---------------------------------------------------------------

void configure(const Settings& settings, Hooks hooks) {
  g.settings = settings;
  g.hooks = std::move(hooks);
  name_temporary_files(settings.name);
}

// ---- Console ---------------------------------------------------------------

int scanf(const char* fmt, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, fmt);
  int n;
  if (g.settings.typed) {
    const std::string echo = *g.settings.typed + "\n";
    terminal::write_cp850(echo.data(), echo.size());
    n = std::vsscanf(g.settings.typed->c_str(), fmt, args);
  } else {
    n = terminal::scan(fmt, args);
  }
  va_end(args);
  return n;
}

void printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string s = vformat(fmt, args);
  va_end(args);
  terminal::write_cp850(s.data(), s.size());
}

void printf_utf8(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string s = vformat(fmt, args);
  va_end(args);
  terminal::write_utf8(s.data(), s.size());
}

void clrscr() { terminal::clear(); }

void number_read(double value) { terminal::number_read(value); }

void textcolor(int colour) {
  g.colour = colour & 15;
  g.colour_set = true;
}

void cprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string s = vformat(fmt, args);
  va_end(args);
  if (g.colour_set) {
    // The 16 text colours in their PC order, as ANSI colours (the bright
    // eight as the aixterm colours 90 to 97).
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int c = g.colour;
    terminal::write_sequence("\033[" + std::to_string((c < 8 ? 30 : 90) + ansi[c & 7]) + "m");
  }
  terminal::write_cp850(s.data(), s.size());
  if (g.colour_set) terminal::write_sequence("\033[39m");
}

int kbhit() {
  if (g.graphics && g.graphics->view) g.graphics->view->present();
  return keys::waiting();
}

int getch() {
  if (g.graphics && g.graphics->view) g.graphics->view->present();
  if (g.graphics && !g.graphics->saved) {
    // The screen is finished once the program waits for a key: the files
    // asked for are there while it waits. With no view asked to show the
    // picture, the wait would otherwise be silent.
    const std::string where = save_files(*g.graphics);
    if (g.graphics->settings.view == "none" && !key_ends().empty() && !where.empty())
      tell(where + key_ends(), Line::note);
  }
  return keys::take();
}

// ---- Graphics --------------------------------------------------------------

int installuserdriver(const char* name, int (*detect)()) { return drivers::install(name, detect); }

void initgraph(std::int16_t* graphdriver, std::int16_t* graphmode, const char*) {
  if (g.graphics) return;
  drivers::Choice chosen;
  std::string why;
  if (!drivers::choose(*graphdriver, *graphmode, &chosen, &why)) {
    cannot_open(why);
    return;
  }
  *graphdriver = std::int16_t(chosen.driver);
  *graphmode = std::int16_t(chosen.mode);
  if (start_svga256()) terminal::enter_raw();
}

int getmaxx() { return g.graphics ? Screen::width - 1 : 0; }
int getmaxy() { return g.graphics ? Screen::height - 1 : 0; }

void putpixel(int x, int y, int colour) {
  if (g.graphics) g.graphics->screen.put(x, y, colour);
}

void putcolumn(int x, const int* y, const std::int16_t* colours, std::size_t n) {
  if (g.graphics) g.graphics->screen.put_column(x, y, colours, n);
}

std::array<std::array<std::uint8_t, 3>, 256> palette() {
  std::array<std::array<std::uint8_t, 3>, 256> colours;
  for (std::size_t i = 0; i < 256; ++i)
    colours[i] = {vga_palette()[i].r, vga_palette()[i].g, vga_palette()[i].b};
  return colours;
}

void closegraph() {
  if (!g.graphics) return;
  const std::string lost = g.graphics->view ? g.graphics->view->close() : "";
  g.graphics->view.reset();
  // Saved at the final key, unless no key was waited for or the screen
  // changed after it.
  if (!g.graphics->saved || g.graphics->screen.changes() != g.graphics->saved_changes)
    save_files(*g.graphics);
  const std::vector<std::string> unsaved = std::move(g.graphics->unsaved);
  g.graphics.reset();
  terminal::leave_raw();
  terminal::clear();
  if (!lost.empty()) tell(lost);
  for (const std::string& line : unsaved) tell(line);
}

int exit_status() {
  static bool told = false;
  if (terminal::output_error() && !told) {
    told = true;
    tell(format(tr("cannot write the text to standard output: %s"),
                std::strerror(terminal::output_error())));
  }
  return g.status;
}

}  // namespace cg
