// The user's language in a web page (language.hpp): the page's own, which
// it chose before the run began (its link, else the browser's languages),
// and the catalogue built into the page, which the page hands each run as
// its module's `messages`: message(text), and plural(one, many, n).
#include <emscripten.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "language.hpp"

// The page's translation of a message: held by the page, its length in
// bytes answered; page_take_translation then copies it, with a terminating
// zero, into a buffer of that many bytes and one.
EM_JS(int, page_translate, (const char* text), {
  const t = UTF8ToString(text);
  Module.translationHeld = Module.messages ? Module.messages.message(t) : t;
  return lengthBytesUTF8(Module.translationHeld);
});
EM_JS(int, page_translate_plural, (const char* one, const char* many, double n), {
  const o = UTF8ToString(one), m = UTF8ToString(many);
  Module.translationHeld = Module.messages ? Module.messages.plural(o, m, n) : n == 1 ? o : m;
  return lengthBytesUTF8(Module.translationHeld);
});
EM_JS(void, page_take_translation, (char* buf, int size), {
  stringToUTF8(Module.translationHeld, buf, size);
  Module.translationHeld = "";
});

namespace cg {
namespace {

// Each translation kept once for the run: what message() hands out lives
// as long as the program.
const char* kept(int bytes) {
  static std::unordered_set<std::string> translations;
  std::vector<char> buf(std::size_t(bytes > 0 ? bytes : 0) + 1);
  page_take_translation(buf.data(), int(buf.size()));
  return translations.emplace(buf.data(), buf.size() - 1).first->c_str();
}

}  // namespace

// The page chose its language before the run; the catalogue is its own.
void use_language(const char*, const Catalogues&) {}

const char* message(const char* domain, const char* text) {
  if (!domain || !*domain) return text;
  return kept(page_translate(text));
}

const char* message(const char* domain, const char* one, const char* many, unsigned long n) {
  if (!domain || !*domain) return n == 1 ? one : many;
  return kept(page_translate_plural(one, many, double(n)));
}

}  // namespace cg
