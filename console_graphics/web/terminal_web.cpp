// The terminal in a web page: the page's console (platform.js) shows the
// text, takes the colours and the clearing, and gives the line scanf reads.
// The page has no raw mode, no signals and no standard output of its own.
#include <emscripten.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform.hpp"

// Text in UTF-8 onto the page's console.
EM_JS(void, page_write, (const char* text, int bytes),
      { potentialPage.write(UTF8ToString(text, bytes)); });
EM_JS(void, page_clear, (), { potentialPage.clear(); });
// The next key's text whole (one key, or what one paste gave, however
// long), as the key source takes keys (keys_web.cpp): waits for it and
// answers its length in bytes; page_take_text then copies it, with a
// terminating zero, into a buffer of that many bytes and one.
EM_ASYNC_JS(int, page_next_text, (), {
  potentialPage.held = await potentialPage.nextKey();
  return lengthBytesUTF8(potentialPage.held);
});
EM_JS(void, page_take_text, (char* buf, int size), {
  stringToUTF8(potentialPage.held, buf, size);
  potentialPage.held = "";
});
EM_JS(void, page_mark, (const char* what), { potentialPage.mark(UTF8ToString(what)); });
// The number the program made of what it read, for the page's own controls.
EM_JS(void, page_number_read, (double value), { potentialPage.numberRead(value); });

namespace cg::terminal {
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

void write_page(const std::string& s) { page_write(s.data(), int(s.size())); }

// A line typed on the console, echoed as it is typed; Enter ends it (and
// is echoed as a line break), Backspace takes back the last character.
// What came in the same key's text after the Enter (a pasted rest) is not
// used, as the rest of the line is not. Ctrl-D ends it as the end of the
// input (*ended), as it does on a terminal.
std::string read_line(bool* ended) {
  std::string line;
  for (;;) {
    const int n = page_next_text();
    std::vector<char> buf(std::size_t(n > 0 ? n : 0) + 1);
    page_take_text(buf.data(), int(buf.size()));
    const std::string key(buf.data(), buf.size() - 1);
    if (key.empty() || key[0] == '\x1b') continue;  // arrows, function keys
    std::string echo;
    bool done = false;
    for (const char c : key) {
      if (c == '\r' || c == '\n' || c == '\x04') {
        done = true;
        *ended = c == '\x04';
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
    write_page(echo + (done ? "\n" : ""));
    if (done) return line;
  }
}

}  // namespace

void write_cp850(const char* text, std::size_t size) {
  std::string out;
  out.reserve(size + size / 4);
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    put_utf8(out, c < 0x80 ? char16_t(c) : kCp850[c - 0x80]);
  }
  write_page(out);
}

// The page's console shows UTF-8 itself.
void write_utf8(const char* text, std::size_t size) { page_write(text, int(size)); }

std::string from_utf8(std::string_view text) { return std::string(text); }

// As scanf reads a terminal: the blanks before a number are skipped, blank
// lines too (Enter alone goes on waiting for the number on the next line),
// and the lines are read up to the first that holds more than blanks, or
// to the end of the input.
int scan(const char* format, va_list args) {
  std::string text;
  bool ended = false;
  while (!ended && text.find_first_not_of(" \t\n\v\f\r") == std::string::npos)
    text += read_line(&ended) + "\n";
  page_mark("line");
  return std::vsscanf(text.c_str(), format, args);
}

void number_read(double value) { page_number_read(value); }

void write_sequence(std::string_view sequence) {
  page_write(sequence.data(), int(sequence.size()));
}

void clear() { page_clear(); }

// The page's console has no modes to set, and shows what it is given.
void enter_raw() {}
void leave_raw() {}
int output_error() { return 0; }

}  // namespace cg::terminal
