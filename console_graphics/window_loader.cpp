// The window view's door: the window and its legend are a module of their
// own (window.cpp), loaded with SDL2 and its libraries only when a window is
// tried. A run in the terminal's cells, or one that only saves the picture,
// then starts without them (about 60 libraries, some 12 ms here).
//
// The module is looked for only where this program's own executable is:
// beside it (the build folder), then where the install puts it, by the path
// from the program's folder to the module's that the build records.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "view.hpp"

// The build gives the module's name beside the program, and its path from
// the installed program's folder.
#if !defined(CG_WINDOW_MODULE) || !defined(CG_WINDOW_MODULE_INSTALLED)
#error "the build names the window module's places"
#endif

namespace cg {
namespace {

using OpenWindow = View* (*)(const ViewOpening* opening, std::string* why);

// The folder of the running executable, with its slash; "" when unknown.
std::string program_folder() {
  std::vector<char> path(4096);
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || std::size_t(n) >= path.size()) return "";
  const std::string exe(path.data(), std::size_t(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

// The module's entry, loaded on first use; null with the reason when it
// cannot be loaded.
OpenWindow entry(std::string* why) {
  static std::string failure;
  static const OpenWindow open = []() -> OpenWindow {
    const std::string folder = program_folder();
    if (folder.empty()) {
      failure = "the program's own folder is unknown, and the window's module with it";
      return nullptr;
    }
    std::string tried;
    for (const char* relative : {CG_WINDOW_MODULE, CG_WINDOW_MODULE_INSTALLED}) {
      const std::string path = folder + relative;
      if (access(path.c_str(), F_OK) != 0) {
        tried += (tried.empty() ? "neither " : " nor ") + path;
        continue;
      }
      // Never closed: the window's thread and exit handler live in it.
      void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
        const char* e = dlerror();
        failure = std::string("its module could not be loaded: ") + (e ? e : path.c_str());
        return nullptr;
      }
      if (auto f = reinterpret_cast<OpenWindow>(dlsym(module, "cg_open_window"))) return f;
      failure = "its module " + path + " has no window in it";
      return nullptr;
    }
    failure = "its module is in " + tried;
    return nullptr;
  }();
  if (!open) *why = failure;
  return open;
}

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
    *why = "no display: DISPLAY and WAYLAND_DISPLAY are not set";
    return nullptr;
  }
  const OpenWindow open = entry(why);
  if (!open) return nullptr;
  return std::unique_ptr<View>(open(&opening, why));
}

}  // namespace cg
