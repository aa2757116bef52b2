// The operations of console_graphics.hpp in a web page: the console is a
// terminal emulator in the page, the keys come from it and from the rest of
// the page, and the screen of palette indices is shown on a 320 x 200 canvas.
//
// The page's side lives in platform.js (the object potentialPage); this file
// calls it through the EM_JS functions below. Waiting (for a line, for a key)
// suspends the program through Asyncify and lets the page run meanwhile.
#include <emscripten.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console_graphics.hpp"
#include "screen.hpp"

// ---- The page's side ---------------------------------------------------------

// Text in UTF-8 onto the page's console.
EM_JS(void, page_write, (const char* text, int bytes),
      { potentialPage.write(UTF8ToString(text, bytes)); });
EM_JS(void, page_clear, (), { potentialPage.clear(); });
EM_JS(int, page_key_waiting, (), { return potentialPage.keyWaiting() ? 1 : 0; });
// The next key's text (one key, or what one paste gave) into buf, waiting
// for it; its length in bytes.
EM_ASYNC_JS(int, page_next_key, (char* buf, int size), {
  const key = await potentialPage.nextKey();
  return stringToUTF8(key, buf, size);
});
// Gives the page a turn: its events, its painting.
EM_ASYNC_JS(void, page_yield, (), { await potentialPage.yieldToPage(); });
// The screen's RGBA pixels, for the page to paint at its own pace, and
// whether the page's probe may ask about its pixels (through cg_web_probe).
EM_JS(void, page_open_screen, (const std::uint8_t* rgba, int width, int height, int probe), {
  potentialPage.openScreen(
      function() { return HEAPU8; }, rgba, width, height,
      probe ? function(x, y) { _cg_web_probe(x, y); } : null);
});
// The probe's line for the pixel asked about; settled: it stays true (the
// pixel's column is drawn, or the drawing is over).
EM_JS(void, page_probe_line, (const char* text, int bytes, int settled),
      { potentialPage.probeLine(UTF8ToString(text, bytes), settled != 0); });
EM_JS(void, page_close_screen, (), { potentialPage.closeScreen(); });
EM_JS(void, page_mark, (const char* what), { potentialPage.mark(UTF8ToString(what)); });

namespace cg {
namespace {

// Code page 850's upper half in Unicode.
const char16_t kCp850[128] = {
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç',      u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä',
    u'Å', u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û',      u'ù', u'ÿ', u'Ö', u'Ü', u'ø', u'£', u'Ø',
    u'×', u'ƒ', u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ',      u'ª', u'º', u'¿', u'®', u'¬', u'½', u'¼',
    u'¡', u'«', u'»', u'░', u'▒', u'▓', u'│', u'┤',      u'Á', u'Â', u'À', u'©', u'╣', u'║', u'╗',
    u'╝', u'¢', u'¥', u'┐', u'└', u'┴', u'┬', u'├',      u'─', u'┼', u'ã', u'Ã', u'╚', u'╔', u'╩',
    u'╦', u'╠', u'═', u'╬', u'¤', u'ð', u'Ð', u'Ê',      u'Ë', u'È', u'ı', u'Í', u'Î', u'Ï', u'┘',
    u'┌', u'█', u'▄', u'¦', u'Ì', u'▀', u'Ó', u'ß',      u'Ô', u'Ò', u'õ', u'Õ', u'µ', u'þ', u'Þ',
    u'Ú', u'Û', u'Ù', u'ý', u'Ý', u'¯', u'´', u'\u00AD', u'±', u'‗', u'¾', u'¶', u'§', u'÷', u'¸',
    u'°', u'¨', u'·', u'¹', u'³', u'²', u'■', u'\u00A0'};

void put_utf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

void write_cp850(const char* s, std::size_t n) {
  std::string out;
  out.reserve(n + n / 4);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    put_utf8(out, c < 0x80 ? char16_t(c) : kCp850[c - 0x80]);
  }
  page_write(out.data(), int(out.size()));
}

void write_utf8(const std::string& s) { page_write(s.data(), int(s.size())); }

std::string format(const char* fmt, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, again);
  va_end(again);
  std::string s(std::size_t(n > 0 ? n : 0), '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, args);
  return s;
}

int g_status = 0;
Settings g_settings;

void report(const std::string& what) {
  std::fprintf(stderr, "potential: %s\n", what.c_str());
  g_status = 1;
}

// The next key's text, waiting for it.
std::string next_key() {
  char buf[256];
  const int n = page_next_key(buf, int(sizeof buf));
  return std::string(buf, std::size_t(n > 0 ? n : 0));
}

// A line typed on the console, echoed as it is typed; Enter ends it (and
// is echoed as a line break), Backspace takes back the last character.
// What came in the same key's text after the Enter (a pasted rest) is not
// used, as the rest of the line is not.
std::string read_line() {
  std::string line;
  for (;;) {
    const std::string key = next_key();
    if (key.empty() || key[0] == '\x1b') continue;  // arrows, function keys
    std::string echo;
    bool done = false;
    for (const char c : key) {
      if (c == '\r' || c == '\n' || c == '\x04') {
        done = true;
        break;
      }
      if (c == '\x7f' || c == '\b') {
        if (line.empty()) continue;
        // Back over one whole UTF-8 character.
        while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
          line.pop_back();
        if (!line.empty()) line.pop_back();
        echo += "\b \b";
      } else if (static_cast<unsigned char>(c) >= 0x20) {
        line += c;
        echo += c;
      }
    }
    write_utf8(echo + (done ? "\n" : ""));
    if (done) return line;
  }
}

// ---- Graphics state ----------------------------------------------------------

struct Graphics {
  Screen screen;
  std::uint8_t rgba[Screen::width * Screen::height * 4] = {};
};
Graphics* g_graphics = nullptr;

// The columns of the screen with pixels put: the whole column is put
// before the page gets its next turn.
bool g_column_put[Screen::width] = {};

int g_colour = 7;  // the console's ordinary colour
bool g_text_colour_set = false;

// A turn for the page at least this often while the program computes.
constexpr double kSliceMs = 30;
double g_last_turn = 0;

void give_page_a_turn_now_and_then() {
  const double now = emscripten_get_now();
  if (now - g_last_turn < kSliceMs) return;
  page_yield();
  g_last_turn = emscripten_get_now();
}

}  // namespace

// ---- Settings --------------------------------------------------------------

void configure(const Settings& settings) { g_settings = settings; }

// ---- Console ---------------------------------------------------------------

int scanf(const char* fmt, ...) {
  std::string line;
  if (g_settings.typed) {
    line = *g_settings.typed;
    write_utf8(line + "\n");
  } else {
    line = read_line();
  }
  page_mark("line");
  va_list args;
  va_start(args, fmt);
  const int n = std::vsscanf(line.c_str(), fmt, args);
  va_end(args);
  return n;
}

void printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string s = format(fmt, args);
  va_end(args);
  write_cp850(s.data(), s.size());
}

void clrscr() { page_clear(); }

void textcolor(int colour) {
  g_colour = colour & 15;
  g_text_colour_set = true;
}

void cprintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string s = format(fmt, args);
  va_end(args);
  if (g_text_colour_set) {
    // The 16 text colours in the order of the terminal's colour numbers.
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int c = g_colour;
    write_utf8("\x1b[" + std::to_string((c >= 8 ? 90 : 30) + ansi[c & 7]) + "m");
  }
  write_cp850(s.data(), s.size());
  if (g_text_colour_set) write_utf8("\x1b[39m");
}

int kbhit() {
  give_page_a_turn_now_and_then();
  return page_key_waiting();
}

int getch() {
  if (g_graphics) page_mark("scan ended");
  const std::string key = next_key();
  return key.empty() ? 0 : static_cast<unsigned char>(key[0]);
}

// ---- Graphics --------------------------------------------------------------

int installuserdriver(const char* name, int (*detect)()) { return drivers::install(name, detect); }

void initgraph(std::int16_t* graphdriver, std::int16_t* graphmode, const char*) {
  if (g_graphics) return;
  drivers::Choice chosen;
  std::string why;
  if (!drivers::choose(*graphdriver, *graphmode, &chosen, &why)) {
    report("cannot open the graphics screen: " + why);
    return;
  }
  *graphdriver = std::int16_t(chosen.driver);
  *graphmode = std::int16_t(chosen.mode);
  g_graphics = new Graphics;
  for (int i = 0; i < Screen::width * Screen::height; ++i) g_graphics->rgba[i * 4 + 3] = 255;
  page_open_screen(g_graphics->rgba, Screen::width, Screen::height, g_settings.describe ? 1 : 0);
  g_last_turn = emscripten_get_now();
}

int getmaxx() { return g_graphics ? Screen::width - 1 : 0; }
int getmaxy() { return g_graphics ? Screen::height - 1 : 0; }

void putpixel(int x, int y, int colour) {
  if (!g_graphics || x < 0 || y < 0 || x >= Screen::width || y >= Screen::height) return;
  g_graphics->screen.put(x, y, colour);
  g_column_put[x] = true;
  const Rgb c = vga_palette()[std::size_t(colour & 255)];
  std::uint8_t* p = g_graphics->rgba + (y * Screen::width + x) * 4;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

// The canvas keeps the last picture (the page can still save it); the
// console is cleared for the text that follows.
void closegraph() {
  if (!g_graphics) return;
  page_close_screen();
  delete g_graphics;
  g_graphics = nullptr;
  page_clear();
}

int exit_status() { return g_status; }

}  // namespace cg

// The page's probe asks about screen pixel (x, y) while the program waits
// (for a key, or for its turn in the drawing): the program's own line for
// it goes back to the page. Called from the page's events only, so the
// program is suspended then and this runs beside it; it never waits itself.
// After the picture is closed the canvas still shows it, and the program's
// description of it still holds.
extern "C" EMSCRIPTEN_KEEPALIVE void cg_web_probe(int x, int y) {
  using cg::Screen;
  if (!cg::g_settings.describe || x < 0 || y < 0 || x >= Screen::width || y >= Screen::height)
    return;
  const std::string line = cg::g_settings.describe(x, y);
  const bool settled = !cg::g_graphics || cg::g_column_put[x];
  page_probe_line(line.data(), int(line.size()), settled ? 1 : 0);
}
