// A view of the screen in a desktop window (SDL2), run on a thread of its
// own so that it repaints and answers its close button whatever the program
// is doing, and never makes the drawing wait.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "keys.hpp"
#include "view.hpp"

namespace cg {

namespace {

constexpr Uint32 kFrameMs = 16;  // at most about 60 frames a second
constexpr Uint32 kPollMs = 4;    // between two looks at the events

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

// The largest whole scale at which the screen fits the display's usable area.
int fitting_scale() {
  SDL_Rect area;
  if (SDL_GetDisplayUsableBounds(0, &area) != 0 && SDL_GetDisplayBounds(0, &area) != 0) return 2;
  const int s = std::min((area.w - 32) / Screen::width, (area.h - 64) / Screen::height);
  return std::max(1, s);
}

// Opens the window and shows the screen in it until stopped; *opened
// learns "" once the window is up, or why it could not open.
void run(std::stop_token stop, const ViewOpening& v, const keys::Sender& keys,
         std::promise<std::string>* opened) {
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
    opened->set_value("no display: DISPLAY and WAYLAND_DISPLAY are not set");
    return;
  }
  if (!chosen_by_user) SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    opened->set_value(SDL_GetError());
    return;
  }
  const int scale = fitting_scale();
  SDL_Window* win = SDL_CreateWindow(
      "potential: potencial de uma barra carregada", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
      Screen::width * scale, Screen::height * scale, SDL_WINDOW_RESIZABLE);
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
    opened->set_value(why);
    return;
  }
  SDL_RenderSetLogicalSize(ren, Screen::width, Screen::height);  // aspect kept
  SDL_StopTextInput();
  opened->set_value("");

  std::uint64_t shown = ~std::uint64_t(0);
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
      } else if (e.type == SDL_WINDOWEVENT) {
        exposed = true;
      }
    }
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
    SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
    SDL_RenderClear(ren);
    SDL_RenderCopy(ren, tex, nullptr, nullptr);
    SDL_RenderPresent(ren);
  }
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
      thread_ = std::jthread(run, std::cref(opening_), std::cref(keys_), &opened);
    } catch (const std::system_error& e) {
      return std::string("no thread for the window: ") + e.what();
    }
    std::string why = result.get();
    if (!why.empty()) thread_.join();
    return why;
  }

  std::string close() override {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    return "";
  }

 private:
  const ViewOpening opening_;
  keys::Sender keys_;
  std::jthread thread_;
};

}  // namespace

std::unique_ptr<View> open_window(const ViewOpening& opening, std::string* why) {
  auto w = std::make_unique<Window>(opening);
  *why = w->start();
  if (!why->empty()) return nullptr;
  return w;
}

}  // namespace cg
