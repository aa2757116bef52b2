// The user's language on the desktop (language.hpp): libc's locale and
// gettext, the catalogues found from the program's own folder.
#include "language.hpp"

#include <dirent.h>
#include <libintl.h>
#include <sys/stat.h>

#include <clocale>
#include <string>

#include "catalogue.hpp"
#include "program_folder.hpp"
#include "terminal.hpp"

namespace cg {
namespace {

// Whether folder holds a catalogue of domain, in any language.
bool holds(const std::string& folder, const char* domain) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const std::string mo = folder + "/" + name + "/LC_MESSAGES/" + domain + ".mo";
    if (::stat(mo.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

void use_language(const char* domain, const Catalogues& catalogues) {
  // The character set and the messages; never LC_NUMERIC, nor LC_ALL.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  terminal::locale_is_utf8();  // the terminal's charset known now, on this thread
  const std::string folder = program_folder();
  if (!folder.empty()) {
    for (const char* relative : {catalogues.beside, catalogues.installed}) {
      const std::string path = folder + relative;
      if (holds(path, domain)) {
        bindtextdomain(domain, path.c_str());
        break;
      }
    }
  }
  // Else the system's own place for catalogues, where a package may put them.
  bind_textdomain_codeset(domain, "UTF-8");
}

const char* message(const char* domain, const char* text) { return translated(domain, text); }

const char* message(const char* domain, const char* one, const char* many, unsigned long n) {
  if (!domain || !*domain) return n == 1 ? one : many;
  return dngettext(domain, one, many, n);
}

}  // namespace cg
