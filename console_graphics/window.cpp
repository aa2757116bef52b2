// A view of the screen in a desktop window (SDL2), run on a thread of its
// own so that it repaints and answers its close button whatever the program
// is doing, and never makes the drawing wait. Built as a module of its own,
// with the legend: the program loads it, and SDL2 with it, only when a
// window is tried.
#include <SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "keys.hpp"
#include "legend.hpp"
#include "probe.hpp"
#include "view.hpp"

namespace cg {

namespace {

constexpr Uint32 kFrameMs = 16;     // at most about 60 frames a second
constexpr Uint32 kPollMs = 4;       // between two looks at the events
constexpr Uint32 kReprobeMs = 250;  // a resting pointer's pixel described again

constexpr char kTitle[] = "potential: potencial de uma barra carregada";

bool is_modifier(SDL_Keycode k) {
  switch (k) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
      return true;
    default:
      return false;
  }
}

// The largest whole scale at which the window's content, `height` pixels
// of the picture tall, fits the display's usable area.
int fitting_scale(int height) {
  SDL_Rect area;
  if (SDL_GetDisplayUsableBounds(0, &area) != 0 && SDL_GetDisplayBounds(0, &area) != 0) return 2;
  const int s = std::min((area.w - 32) / Screen::width, (area.h - 64) / height);
  return std::max(1, s);
}

// Where the picture shows in the window: the content (the picture, and the
// legend below it) at the largest scale that fits, centred, aspect kept.
struct Layout {
  float scale = 1, left = 0, top = 0;
  SDL_FRect picture() const {
    return {left, top, float(Screen::width) * scale, float(Screen::height) * scale};
  }
  SDL_FRect legend() const {
    return {left, top + float(Screen::height) * scale, float(Screen::width) * scale,
            float(Legend::height) * scale};
  }
  // The screen pixel under window point (x, y), or false.
  bool pixel(int x, int y, int* px, int* py) const {
    const float fx = (float(x) + 0.5f - left) / scale, fy = (float(y) + 0.5f - top) / scale;
    if (fx < 0 || fy < 0 || fx >= float(Screen::width) || fy >= float(Screen::height)) return false;
    *px = int(fx);
    *py = int(fy);
    return true;
  }
};

Layout lay_out(SDL_Renderer* ren, int content_height) {
  int w = Screen::width, h = content_height;
  SDL_GetRendererOutputSize(ren, &w, &h);
  Layout l;
  l.scale = std::min(float(w) / float(Screen::width), float(h) / float(content_height));
  // A whole scale when the window allows it, so that every pixel of the
  // picture is the same square block.
  if (l.scale >= 1) l.scale = std::floor(l.scale);
  l.left = std::floor((float(w) - float(Screen::width) * l.scale) / 2);
  l.top = std::floor((float(h) - float(content_height) * l.scale) / 2);
  return l;
}

// ---- The display going away ---------------------------------------------------
//
// When the X server ends or the window is killed, Xlib calls its I/O error
// handler on the window's thread, then ends the process from there. The
// handler below never returns: it hands the window's close request to the
// key source and parks the thread for good, so that the program closes the
// picture as if the window had been closed. Xlib is reached through the
// copy SDL has loaded (none is linked in).

// The keys of the window whose display is being watched, and whether it
// was lost. One window at a time.
std::atomic<const keys::Sender*> g_watched{nullptr};
std::atomic<bool> g_display_lost{false};

// Whoever answers first whether the window opened: the window's thread, or
// the handler below when the display goes away while the window opens.
std::atomic<std::promise<std::string>*> g_opening{nullptr};

void answer(const std::string& why) {
  if (std::promise<std::string>* p = g_opening.exchange(nullptr)) p->set_value(why);
}

struct XDisplay;
using XIOErrorHandler = int (*)(XDisplay*);

int on_display_lost(XDisplay*) {
  g_display_lost = true;
  if (const keys::Sender* keys = g_watched.load()) keys->close_request();
  answer("the connection to the display was lost");
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals go to the other threads
  for (;;) pause();
}

// The parked thread holds Xlib's lock of the display, and the graphics
// libraries' own clean-up at the end of the process would wait on it for
// ever: once the picture is closed, a run whose display was lost ends before
// that clean-up, with the status it has then (1, the loss was reported).
void end_before_the_libraries() {
  if (!g_display_lost.load()) return;
  std::fflush(nullptr);
  _exit(1);
}

void watch_the_display() {
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!x11) return;  // not on X (Wayland): nothing of Xlib to watch
  using Setter = XIOErrorHandler (*)(XIOErrorHandler);
  if (auto set = reinterpret_cast<Setter>(dlsym(x11, "XSetIOErrorHandler"))) set(on_display_lost);
  dlclose(x11);  // SDL's own reference keeps it loaded
}

// Opens the window and shows the screen in it until stopped; answers ""
// once the window is up, or why it could not open.
void run(std::stop_token stop, const ViewOpening& v, const keys::Sender& keys,
         std::string* trouble) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the terminal owns signals
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Only a display the user can see: never SDL's off-screen stand-ins,
  // unless SDL_VIDEODRIVER asks for one.
  std::string drivers;
  if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) drivers = "x11";
  if (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY"))
    drivers += drivers.empty() ? "wayland" : ",wayland";
  const bool chosen_by_user = std::getenv("SDL_VIDEODRIVER") != nullptr;
  if (drivers.empty() && !chosen_by_user) {
    answer("no display");  // the loader tells why before it loads the module
    return;
  }
  if (!chosen_by_user) SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    answer(SDL_GetError());
    return;
  }
  g_watched = &keys;
  watch_the_display();
  const bool with_legend = v.settings.legend;
  const int content_height = Screen::height + (with_legend ? Legend::height : 0);
  const int scale = fitting_scale(content_height);
  // Hidden until its renderer is there: a renderer that needs another kind
  // of window has SDL replace the window, which would show as a window
  // that opens, closes and opens again.
  SDL_Window* win = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     Screen::width * scale, content_height * scale,
                                     SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  SDL_Renderer* ren = win ? SDL_CreateRenderer(win, -1, 0) : nullptr;
  if (win && !ren) ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
  SDL_Texture* tex =
      ren ? SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                              Screen::width, Screen::height)
          : nullptr;
  if (!tex) {
    std::string why = SDL_GetError();
    if (ren) SDL_DestroyRenderer(ren);
    if (win) SDL_DestroyWindow(win);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    answer(why);
    return;
  }
  SDL_ShowWindow(win);
  SDL_StopTextInput();
  answer("");
  std::unique_ptr<Legend> legend;
  if (with_legend)
    legend = std::make_unique<Legend>(v.palette, v.settings.legend_labels, v.settings.legend_note);
  Probe probe(v.settings.describe);
  Layout layout = lay_out(ren, content_height);
  int probed_x = -1, probed_y = -1;  // the pointer's pixel, -1 off the picture
  Uint32 probed_at = 0;
  std::uint64_t probed_changes = 0;

  std::uint64_t shown = ~std::uint64_t(0);
  std::vector<Settings::Segment> overlay;      // the lines over the picture,
  std::uint64_t overlaid = ~std::uint64_t(0);  // as of this change
  bool exposed = true;
  Uint32 next_frame = SDL_GetTicks();
  // Only this thread calls SDL: it looks at the events and the stop flag a
  // few times a frame instead of being woken by another thread (a wake-up
  // sent to a window that is being destroyed is an X error, fatal to the
  // program).
  while (!stop.stop_requested()) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) {
        keys.close_request();
      } else if (e.type == SDL_KEYDOWN && !is_modifier(e.key.keysym.sym)) {
        keys.key((e.key.keysym.sym & ~0x7f) ? 0 : (unsigned char)e.key.keysym.sym);
      } else if (e.type == SDL_MOUSEMOTION) {
        int x, y;
        if (layout.pixel(e.motion.x, e.motion.y, &x, &y)) {
          if (x != probed_x || y != probed_y) {
            probed_x = x;
            probed_y = y;
            probed_at = SDL_GetTicks();
            probed_changes = v.screen.changes();
            probe.point(x, y);
          }
        } else if (probed_x >= 0) {
          probed_x = probed_y = -1;
          probe.leave();
        }
      } else if (e.type == SDL_WINDOWEVENT) {
        layout = lay_out(ren, content_height);
        if (e.window.event == SDL_WINDOWEVENT_LEAVE && probed_x >= 0) {
          probed_x = probed_y = -1;
          probe.leave();
        }
        exposed = true;
      }
    }
    // A pointer resting on a pixel while the picture grows: its line again
    // now and then, since the pixel may have been drawn meanwhile.
    if (probed_x >= 0 && SDL_GetTicks() - probed_at >= kReprobeMs &&
        v.screen.changes() != probed_changes) {
      probed_at = SDL_GetTicks();
      probed_changes = v.screen.changes();
      probe.point(probed_x, probed_y);
    }
    if (auto line = probe.take())
      SDL_SetWindowTitle(win, line->empty() ? kTitle : ("potential: " + *line).c_str());
    if (SDL_GetTicks() < next_frame) {
      SDL_Delay(kPollMs);
      continue;
    }
    next_frame = SDL_GetTicks() + kFrameMs;
    const std::uint64_t changes = v.screen.changes();
    if (changes == shown && !exposed) continue;
    shown = changes;
    exposed = false;
    void* pixels;
    int pitch;
    if (SDL_LockTexture(tex, nullptr, &pixels, &pitch) == 0) {
      for (int y = 0; y < Screen::height; ++y) {
        auto* row = reinterpret_cast<Uint32*>(static_cast<char*>(pixels) + y * pitch);
        for (int x = 0; x < Screen::width; ++x) {
          const Rgb c = v.palette[v.screen.at(x, y)];
          row[x] = 0xff000000u | Uint32(c.r) << 16 | Uint32(c.g) << 8 | c.b;
        }
      }
      SDL_UnlockTexture(tex);
    }
    layout = lay_out(ren, content_height);
    SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
    SDL_RenderClear(ren);
    const SDL_FRect picture = layout.picture();
    SDL_RenderCopyF(ren, tex, nullptr, &picture);
    if (v.settings.overlay) {
      if (overlaid != changes || overlay.empty()) {
        overlay = v.settings.overlay();
        overlaid = changes;
      }
      const float sx = picture.w / Screen::width, sy = picture.h / Screen::height;
      SDL_SetRenderDrawColor(ren, 255, 255, 255, 255);
      for (const Settings::Segment& g : overlay)
        SDL_RenderDrawLineF(ren, picture.x + g.x0 * sx, picture.y + g.y0 * sy,
                            picture.x + g.x1 * sx, picture.y + g.y1 * sy);
    }
    if (legend) legend->draw(ren, layout.legend());
    SDL_RenderPresent(ren);
  }
  if (legend) *trouble = legend->problem();
  legend.reset();
  SDL_DestroyTexture(tex);
  SDL_DestroyRenderer(ren);
  SDL_DestroyWindow(win);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
}

class Window final : public View {
 public:
  explicit Window(const ViewOpening& opening) : opening_(opening) {}

  // Starts the window's thread; "" once the window is up, else why not.
  std::string start() {
    std::promise<std::string> opened;
    auto result = opened.get_future();
    try {
      g_opening = &opened;
      thread_ = std::jthread(run, std::cref(opening_), std::cref(keys_), &trouble_);
    } catch (const std::system_error& e) {
      g_opening = nullptr;
      return std::string("no thread for the window: ") + e.what();
    }
    std::string why = result.get();
    if (!why.empty()) {
      g_watched = nullptr;
      if (g_display_lost.load())
        thread_.detach();  // parked inside Xlib for good
      else
        thread_.join();
    }
    return why;
  }

  std::string close() override {
    thread_.request_stop();
    if (g_display_lost.load()) {
      // Its thread is parked inside Xlib for good: leave it there.
      thread_.detach();
      return "the window closed: the connection to its display was lost";
    }
    if (thread_.joinable()) thread_.join();
    g_watched = nullptr;
    return trouble_;
  }

 private:
  const ViewOpening opening_;
  keys::Sender keys_;
  std::string trouble_;  // what went wrong while open, once the thread ended
  std::jthread thread_;
};

}  // namespace

}  // namespace cg

// The module's one entry (window_loader.cpp finds it by this name): a window
// on the screen, or null with the reason in *why. The module stays loaded
// until the program ends.
extern "C" cg::View* potential_open_window(const cg::ViewOpening* opening, std::string* why) {
  static const bool registered = std::atexit(cg::end_before_the_libraries) == 0;
  (void)registered;
  auto w = std::make_unique<cg::Window>(*opening);
  *why = w->start();
  if (!why->empty()) return nullptr;
  return w.release();
}
