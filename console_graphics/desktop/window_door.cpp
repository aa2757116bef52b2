// The window view's door: the window and its legend are a module of their
// own (window.cpp), loaded (module.hpp) with SDL2 and its libraries only
// when a window is tried. A run in the terminal's cells, or one that only
// saves the picture, then starts without them (about 60 libraries, some
// 12 ms here).
#include <cstdlib>
#include <memory>
#include <string>

#include "module.hpp"
#include "platform.hpp"

// The build gives the module's name beside the program, and its path from
// the installed program's folder.
#if !defined(CG_WINDOW_MODULE) || !defined(CG_WINDOW_MODULE_INSTALLED)
#error "the build names the window module's places"
#endif

namespace cg {
namespace {

using OpenWindow = View* (*)(const ViewOpening* opening, std::string* why);

// Whether a window could show at all: a display the user can see, or a
// video driver that SDL_VIDEODRIVER chooses. Without one the module is not
// loaded (a run over ssh, say, goes straight to the terminal's cells).
bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return std::getenv("SDL_VIDEODRIVER") != nullptr;
}

}  // namespace

std::unique_ptr<View> open_window(const ViewOpening& opening, std::string* why) {
  if (!display_named()) {
    *why = tr("no display: DISPLAY and WAYLAND_DISPLAY are not set");
    return nullptr;
  }
  const auto open = reinterpret_cast<OpenWindow>(
      module_entry({CG_WINDOW_MODULE, CG_WINDOW_MODULE_INSTALLED}, "cg_open_window", why));
  if (!open) return nullptr;
  return std::unique_ptr<View>(open(&opening, why));
}

}  // namespace cg
