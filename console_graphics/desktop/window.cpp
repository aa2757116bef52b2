// A view of the screen in a desktop window (SDL2), run on a thread of its
// own so that it repaints and answers its close button whatever the program
// is doing, and never makes the drawing wait. Built as a module of its own,
// with the legend: the program loads it, and SDL2 with it, only when a
// window is tried.
#include <SDL.h>
#include <SDL_syswm.h>  // and with it Xlib's types
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "catalogue.hpp"
#include "legend.hpp"
#include "platform.hpp"

namespace cg {

namespace {

constexpr Uint32 kFrameMs = 16;  // at most about 60 frames a second
constexpr Uint32 kPollMs = 4;    // between two looks at the events
constexpr Uint32 kLookMs = 100;  // between two looks at whether the window is there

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

// ---- The window or its display going away -------------------------------------
//
// Another client may destroy the window (xdotool windowclose), and the X
// server may end or drop the connection (xdotool windowkill). Xlib's own
// handlers would end the process from the window's thread for either; the
// ones below never do. A window destroyed is a window closed: its close
// request goes to the key source, and the X errors that SDL's later requests
// about it meet are let pass. A connection lost is the same close request,
// and the thread then parks for good inside Xlib, which cannot go on. Xlib
// is reached as SDL reaches it, loaded at run time (none is linked in).

// The window's thread has ended, or is parked for good: either way, it
// will call nothing more, and whoever waits for it may go on.
struct Finish {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  void reset() {
    std::lock_guard lock(mutex);
    done = false;
  }
  void mark() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    done_cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [this] { return done; });
  }
};

using GetAttributes = Status (*)(Display*, ::Window, XWindowAttributes*);

// What Xlib's handlers share with the window's thread and its view (Xlib
// calls them with no window at hand); one window at a time.
struct Watch {
  // The opening of the window being watched, its X window, whether it is
  // gone, and whether its display was lost.
  std::atomic<const ViewOpening*> watched{nullptr};
  std::atomic<unsigned long> x_window{0};
  std::atomic<bool> window_gone{false};
  std::atomic<bool> display_lost{false};
  // Whoever answers first whether the window opened: the window's thread,
  // or the handler below when the display goes away while the window opens.
  std::atomic<std::promise<std::string>*> opening{nullptr};
  Finish finished;
  // The window's own X window, looked at now and then: nothing SDL reports
  // tells that another client has destroyed it.
  Display* x_display = nullptr;
  GetAttributes get_attributes = nullptr;
};
Watch g_watch;

void answer(const std::string& why) {
  if (std::promise<std::string>* p = g_watch.opening.exchange(nullptr)) p->set_value(why);
}

void window_gone() {
  if (g_watch.window_gone.exchange(true)) return;
  if (const ViewOpening* v = g_watch.watched.load()) v->close_request();
}

int on_display_lost(Display*) {
  g_watch.display_lost = true;
  const ViewOpening* v = g_watch.watched.load();
  if (v) v->close_request();
  answer(translated(v ? v->settings.text_domain.c_str() : "",
                    "the connection to the display was lost"));
  g_watch.finished.mark();
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals go to the other threads
  for (;;) pause();
}

// A request that failed: about the window once it is gone (another client
// destroyed it), and nothing to end the run for.
int on_x_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadWindow && e->resourceid == g_watch.x_window.load()) window_gone();
  return 0;
}

// The parked thread holds Xlib's lock of the display, and the graphics
// libraries' own clean-up at the end of the process would wait on it for
// ever: once the picture is closed, a run whose display was lost ends before
// that clean-up, with the status it has then (1, the loss was reported).
void end_before_the_libraries() {
  if (!g_watch.display_lost.load()) return;
  std::fflush(nullptr);
  _exit(1);
}

// Watches the display, when it is X's: before SDL starts, so that the
// handler SDL puts in front of Xlib's (and takes away as it ends) hands
// errors on to the one here, never to Xlib's own. Xlib is loaded here for
// it, the same copy that SDL then loads, and stays loaded.
void watch_the_display() {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) return;
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!x11) return;
  using SetIO = XIOErrorHandler (*)(XIOErrorHandler);
  using SetError = XErrorHandler (*)(XErrorHandler);
  if (auto set = reinterpret_cast<SetIO>(dlsym(x11, "XSetIOErrorHandler"))) set(on_display_lost);
  if (auto set = reinterpret_cast<SetError>(dlsym(x11, "XSetErrorHandler"))) set(on_x_error);
  g_watch.get_attributes = reinterpret_cast<GetAttributes>(dlsym(x11, "XGetWindowAttributes"));
}

void watch_the_window(SDL_Window* win) {
  g_watch.x_display = nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!g_watch.get_attributes || !SDL_GetWindowWMInfo(win, &info) ||
      info.subsystem != SDL_SYSWM_X11)
    return;
  g_watch.x_display = info.info.x11.display;
  g_watch.x_window = info.info.x11.window;
}

// A request about the window, which fails once it is gone (on_x_error).
void look_at_the_window() {
  XWindowAttributes a;
  if (g_watch.x_display &&
      g_watch.get_attributes(g_watch.x_display, g_watch.x_window.load(), &a) == 0)
    window_gone();
}

// ---- The window's thread ------------------------------------------------------

// The window as its thread holds it: what SDL made for it, what it shows
// and where.
struct Shown {
  SDL_Window* win = nullptr;
  SDL_Renderer* ren = nullptr;
  SDL_Texture* tex = nullptr;  // the screen's pixels in the palette's colours
  int content_height = Screen::height;
  Layout layout;
  std::unique_ptr<Legend> legend;
  Hooks::Overlay overlay;                      // the lines over the picture,
  std::uint64_t overlaid = ~std::uint64_t(0);  // as of this change
  std::unique_ptr<OverlayLabels> labels;       // theirs, gone before the renderer
};

// Gives back what SDL made for the window, and SDL's video with it.
void destroy(Shown& w) {
  w.labels.reset();
  w.legend.reset();
  if (w.tex) SDL_DestroyTexture(w.tex);
  if (w.ren) SDL_DestroyRenderer(w.ren);
  if (w.win) SDL_DestroyWindow(w.win);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Opens the window (hidden until its renderer is there: a renderer that
// needs another kind of window has SDL replace the window, which would show
// as a window that opens, closes and opens again) and shows it; answers ""
// once it is up, or why it could not open. False when it did not.
bool open(const ViewOpening& v, Shown& w) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the terminal owns signals
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // A 320 x 200 picture needs no GL: the software renderer, drawing into the
  // window's own surface, loads no GL driver and starts no thread of one.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Only a display the user can see: never SDL's off-screen stand-ins,
  // unless SDL_VIDEODRIVER asks for one.
  std::string drivers;
  if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) drivers = "x11";
  if (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY"))
    drivers += drivers.empty() ? "wayland" : ",wayland";
  const bool chosen_by_user = std::getenv("SDL_VIDEODRIVER") != nullptr;
  if (drivers.empty() && !chosen_by_user) {
    // The door tells why before it loads the module.
    answer(translated(v.settings.text_domain.c_str(), "no display"));
    return false;
  }
  if (!chosen_by_user) SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  g_watch.watched = &v;
  watch_the_display();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    answer(SDL_GetError());
    return false;
  }
  w.content_height = Screen::height + (v.settings.legend ? Legend::height : 0);
  const int scale = fitting_scale(w.content_height);
  w.win = SDL_CreateWindow(v.settings.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                           Screen::width * scale, w.content_height * scale,
                           SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  w.ren = w.win ? SDL_CreateRenderer(w.win, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  w.tex = w.ren ? SDL_CreateTexture(w.ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    Screen::width, Screen::height)
                : nullptr;
  if (!w.tex) {
    const std::string why = SDL_GetError();
    destroy(w);
    answer(why);
    return false;
  }
  watch_the_window(w.win);
  SDL_ShowWindow(w.win);
  SDL_StopTextInput();
  answer("");
  if (v.settings.legend)
    w.legend = std::make_unique<Legend>(v.palette, v.settings.legend_labels, v.settings.legend_note,
                                        v.settings.text_domain);
  w.labels = std::make_unique<OverlayLabels>(v.settings.text_domain);
  w.layout = lay_out(w.ren, w.content_height);
  return true;
}

// The overlay's second kind of lines and their arrowheads: black, each on a
// white casing a window's pixel wide either side, so that they show on every
// colour and stand apart from the white lines; the casing too keeps off the
// rows kept clear.
void draw_streamlines(SDL_Renderer* ren, const SDL_FRect& picture, const Hooks::Overlay& o) {
  const float sx = picture.w / Screen::width, sy = picture.h / Screen::height;
  const int from = int(std::lround(picture.y + float(o.clear_from) * sy)),
            to = int(std::lround(picture.y + float(o.clear_to) * sy));
  const int left = int(picture.x), bottom = int(std::lround(picture.y + picture.h));
  const SDL_Rect parts[2] = {{left, int(picture.y), int(picture.w) + 1, from - int(picture.y)},
                             {left, to, int(picture.w) + 1, bottom - to}};
  auto at = [&](Hooks::Point p) { return SDL_FPoint{picture.x + p.x * sx, picture.y + p.y * sy}; };
  auto line = [&](Hooks::Point a, Hooks::Point b, float dx, float dy) {
    const SDL_FPoint p = at(a), q = at(b);
    SDL_RenderDrawLineF(ren, p.x + dx, p.y + dy, q.x + dx, q.y + dy);
  };
  auto edges = [&](float dx, float dy) {
    for (const Hooks::Segment& g : o.streamlines) line({g.x0, g.y0}, {g.x1, g.y1}, dx, dy);
    for (const Hooks::Arrowhead& a : o.arrowheads) {
      line(a.tip, a.left, dx, dy);
      line(a.left, a.right, dx, dy);
      line(a.right, a.tip, dx, dy);
    }
  };
  std::vector<SDL_Vertex> heads;
  for (const Hooks::Arrowhead& a : o.arrowheads)
    for (const Hooks::Point& p : {a.tip, a.left, a.right})
      heads.push_back({at(p), {0, 0, 0, 255}, {0, 0}});
  for (const SDL_Rect& part : parts) {
    if (part.h <= 0) continue;
    SDL_RenderSetClipRect(ren, &part);
    SDL_SetRenderDrawColor(ren, 255, 255, 255, 255);
    for (const auto& [dx, dy] : {std::pair{-1.f, 0.f}, {1.f, 0.f}, {0.f, -1.f}, {0.f, 1.f}})
      edges(dx, dy);
    SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
    edges(0, 0);
    if (!heads.empty())
      SDL_RenderGeometry(ren, nullptr, heads.data(), int(heads.size()), nullptr, 0);
  }
  SDL_RenderSetClipRect(ren, nullptr);
}

// Draws one frame: the screen as it is now (its count of changes), the
// lines over it and their labels, and the legend.
void draw(const ViewOpening& v, Shown& w, std::uint64_t changes) {
  void* pixels;
  int pitch;
  if (SDL_LockTexture(w.tex, nullptr, &pixels, &pitch) == 0) {
    for (int y = 0; y < Screen::height; ++y) {
      auto* row = reinterpret_cast<Uint32*>(static_cast<char*>(pixels) + y * pitch);
      for (int x = 0; x < Screen::width; ++x) {
        const Rgb c = v.palette[v.screen.at(x, y)];
        row[x] = 0xff000000u | Uint32(c.r) << 16 | Uint32(c.g) << 8 | c.b;
      }
    }
    SDL_UnlockTexture(w.tex);
  }
  w.layout = lay_out(w.ren, w.content_height);
  SDL_SetRenderDrawColor(w.ren, 0, 0, 0, 255);
  SDL_RenderClear(w.ren);
  const SDL_FRect picture = w.layout.picture();
  SDL_RenderCopyF(w.ren, w.tex, nullptr, &picture);
  if (v.hooks.overlay) {
    const bool none = w.overlay.lines.empty() && w.overlay.streamlines.empty();
    if (w.overlaid != changes || none || w.labels->resized(picture)) {
      w.overlay = v.hooks.overlay(w.labels->measure(w.ren, picture));
      w.overlaid = changes;
    }
    const float sx = picture.w / Screen::width, sy = picture.h / Screen::height;
    SDL_SetRenderDrawColor(w.ren, 255, 255, 255, 255);
    for (const Hooks::Segment& g : w.overlay.lines)
      SDL_RenderDrawLineF(w.ren, picture.x + g.x0 * sx, picture.y + g.y0 * sy,
                          picture.x + g.x1 * sx, picture.y + g.y1 * sy);
    draw_streamlines(w.ren, picture, w.overlay);
    w.labels->draw(w.ren, picture, w.overlay);
    if (!w.overlay.note.empty()) {  // as a label, centred near the picture's top
      Hooks::Overlay note;
      note.labels.push_back({w.overlay.note, {float(Screen::width) / 2, 8}});
      w.labels->draw(w.ren, picture, note);
    }
  }
  if (w.legend) w.legend->draw(w.ren, w.layout.legend());
  SDL_RenderPresent(w.ren);
}

// Hands on what happened in the window: keys, its close button, the
// pointer; a change of its size or exposure asks for a frame.
void take_events(const ViewOpening& v, Shown& w, bool* exposed) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) {
      v.close_request();
    } else if (e.type == SDL_KEYDOWN && !is_modifier(e.key.keysym.sym)) {
      v.key((e.key.keysym.sym & ~0x7f) ? 0 : (unsigned char)e.key.keysym.sym);
    } else if (e.type == SDL_MOUSEMOTION) {
      int x = -1, y = -1;
      w.layout.pixel(e.motion.x, e.motion.y, &x, &y);
      v.hover(x, y);
    } else if (e.type == SDL_WINDOWEVENT) {
      w.layout = lay_out(w.ren, w.content_height);
      if (e.window.event == SDL_WINDOWEVENT_LEAVE) v.hover(-1, -1);
      *exposed = true;
    }
  }
}

// Opens the window and shows the screen in it until stopped; answers ""
// once the window is up, or why it could not open. What went wrong while
// it was open goes to *trouble.
void run(std::stop_token stop, const ViewOpening& v, std::string* trouble) {
  Shown w;
  if (!open(v, w)) return;
  std::uint64_t shown = ~std::uint64_t(0);
  bool exposed = true;
  Uint32 next_frame = SDL_GetTicks(), looked_at = next_frame;
  // Only this thread calls SDL: it looks at the events and the stop flag a
  // few times a frame instead of being woken by another thread (a wake-up
  // sent to a window that is being destroyed is an X error, fatal to the
  // program).
  while (!stop.stop_requested()) {
    take_events(v, w, &exposed);
    if (g_watch.window_gone.load()) {  // nothing more to show it in
      SDL_Delay(kPollMs);
      continue;
    }
    if (SDL_GetTicks() - looked_at >= kLookMs) {
      looked_at = SDL_GetTicks();
      look_at_the_window();
    }
    if (auto line = v.probe_line())
      SDL_SetWindowTitle(
          w.win, (line->empty() ? v.settings.title : probe_title(v.settings, *line)).c_str());
    if (SDL_GetTicks() < next_frame) {
      SDL_Delay(kPollMs);
      continue;
    }
    next_frame = SDL_GetTicks() + kFrameMs;
    const std::uint64_t changes = v.screen.changes();
    if (changes == shown && !exposed) continue;
    shown = changes;
    exposed = false;
    draw(v, w, changes);
  }
  if (w.legend) *trouble = w.legend->problem();
  if (trouble->empty()) *trouble = w.labels->problem();
  destroy(w);
  SDL_Quit();
}

class Window final : public View {
 public:
  explicit Window(const ViewOpening& opening) : opening_(opening) { opening_.hold_keys(true); }
  ~Window() override { opening_.hold_keys(false); }

  // Starts the window's thread; "" once the window is up, else why not.
  std::string start() {
    std::promise<std::string> opened;
    auto result = opened.get_future();
    g_watch.window_gone = false;
    g_watch.finished.reset();
    try {
      g_watch.opening = &opened;
      thread_ = std::jthread([this](std::stop_token stop) {
        run(stop, opening_, &trouble_);
        g_watch.finished.mark();
      });
    } catch (const std::system_error& e) {
      g_watch.opening = nullptr;
      return with_part(translated(domain(), "no thread for the window: %s"), e.what());
    }
    std::string why = result.get();
    if (!why.empty()) end();
    return why;
  }

  std::string close() override {
    thread_.request_stop();
    end();
    if (g_watch.display_lost.load())
      return translated(domain(), "the window closed: the connection to its display was lost");
    return trouble_;
  }

 private:
  // Waits until the thread has ended, or is parked inside Xlib for good
  // (the connection lost, even during SDL's own clean-up): that one is
  // left there.
  void end() {
    g_watch.finished.wait();
    g_watch.watched = nullptr;
    if (g_watch.display_lost.load())
      thread_.detach();
    else
      thread_.join();
  }

  const char* domain() const { return opening_.settings.text_domain.c_str(); }

  const ViewOpening opening_;
  std::string trouble_;  // what went wrong while open, once the thread ended
  std::jthread thread_;
};

}  // namespace

}  // namespace cg

// The module's one entry (window_door.cpp finds it by this name): a window
// on the screen, or null with the reason in *why. The module stays loaded
// until the program ends.
extern "C" cg::View* cg_open_window(const cg::ViewOpening* opening, std::string* why) {
  static const bool registered = std::atexit(cg::end_before_the_libraries) == 0;
  (void)registered;
  auto w = std::make_unique<cg::Window>(*opening);
  *why = w->start();
  if (!why->empty()) return nullptr;
  return w.release();
}
