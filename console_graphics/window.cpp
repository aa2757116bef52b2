#include "window.hpp"

#include <SDL.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace cg {

struct Window::State {
  const Screen& screen;
  const Palette& palette;
  int key_fd;
  std::atomic<bool> stop{false};
  std::thread thread;
};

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

void send_key(int fd, unsigned char key) {
  if (write(fd, &key, 1) < 0) {
    // The pipe is full of keys no one has read yet: one more adds nothing.
  }
}

void run(Window::State* s, std::promise<std::string>* opened) {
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
  while (!s->stop.load()) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) {
        send_key(s->key_fd, 0);
      } else if (e.type == SDL_KEYDOWN && !is_modifier(e.key.keysym.sym)) {
        send_key(s->key_fd, (e.key.keysym.sym & ~0x7f) ? 0 : (unsigned char)e.key.keysym.sym);
      } else if (e.type == SDL_WINDOWEVENT) {
        exposed = true;
      }
    }
    if (SDL_GetTicks() < next_frame) {
      SDL_Delay(kPollMs);
      continue;
    }
    next_frame = SDL_GetTicks() + kFrameMs;
    const std::uint64_t changes = s->screen.changes();
    if (changes == shown && !exposed) continue;
    shown = changes;
    exposed = false;
    void* pixels;
    int pitch;
    if (SDL_LockTexture(tex, nullptr, &pixels, &pitch) == 0) {
      for (int y = 0; y < Screen::height; ++y) {
        auto* row = reinterpret_cast<Uint32*>(static_cast<char*>(pixels) + y * pitch);
        for (int x = 0; x < Screen::width; ++x) {
          const Rgb c = s->palette[s->screen.at(x, y)];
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

}  // namespace

Window::Window(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Window> Window::open(const Screen& screen, const Palette& palette, int key_fd,
                                     std::string* why) {
  auto state = std::unique_ptr<State>(new State{screen, palette, key_fd, {}, {}});
  std::promise<std::string> opened;
  auto result = opened.get_future();
  state->thread = std::thread(run, state.get(), &opened);
  *why = result.get();
  if (!why->empty()) {
    state->thread.join();
    return nullptr;
  }
  return std::unique_ptr<Window>(new Window(std::move(state)));
}

Window::~Window() {
  state_->stop = true;
  state_->thread.join();
}

}  // namespace cg
