// A web page writes no files: the picture is saved through the page's own
// link, from the screen's indices. A run that asks for a file is told so.
#include "platform.hpp"

namespace cg {
namespace {

const char* no_files() {
  return tr("a web page writes no files (the page's link saves the picture)");
}

}  // namespace

bool save_png(const Screen&, const Palette&, const char*, std::string* why) {
  *why = no_files();
  return false;
}

bool replace_file(const std::string&, const WriteFile&, std::string* why) {
  *why = no_files();
  return false;
}

void name_temporary_files(const std::string&) {}

}  // namespace cg
