// A view of the screen on the page's 320 x 200 canvas (platform.js paints
// it at its own pace from the RGBA pixels kept here, made afresh from the
// screen when it paints), with the probe's line under it. The program runs
// on the page's one thread: now and then, when the screen is presented, the
// page is given a turn for its events and its painting.
#include <emscripten.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "view.hpp"

// The screen's RGBA pixels, for the page to paint at its own pace (it has
// them made afresh first, through cg_web_refresh), and whether the page's
// probe may ask about its pixels (through cg_web_probe).
EM_JS(void, page_open_screen, (const std::uint8_t* rgba, int width, int height, int probe), {
  potentialPage.openScreen(
      function() { return HEAPU8; }, rgba, width, height,
      probe ? function(x, y) { _cg_web_probe(x, y); } : null, function() { _cg_web_refresh(); });
});
EM_JS(void, page_close_screen, (), { potentialPage.closeScreen(); });
// Gives the page a turn: its events, its painting.
EM_ASYNC_JS(void, page_yield, (), { await potentialPage.yieldToPage(); });
// The probe's line for the pixel asked about; settled: it stays true (the
// pixel's column is drawn, or the drawing is over).
EM_JS(void, page_probe_line, (const char* text, int bytes, int settled),
      { potentialPage.probeLine(UTF8ToString(text, bytes), settled != 0); });

namespace cg {
namespace {

// A turn for the page at least this often while the program computes.
constexpr double kSliceMs = 30;

class CanvasView;
// The view while it is open, for the probe; and the program's description
// of the pixels, which still holds for the picture the canvas keeps after
// the view has closed.
CanvasView* g_open = nullptr;
std::function<std::string(int x, int y)> g_describe;

class CanvasView final : public View {
 public:
  explicit CanvasView(const ViewOpening& opening)
      : screen_(opening.screen), palette_(opening.palette) {
    for (int i = 0; i < Screen::width * Screen::height; ++i) rgba_[i * 4 + 3] = 255;
    g_describe = opening.settings.describe;
    g_open = this;
    page_open_screen(rgba_, Screen::width, Screen::height, g_describe ? 1 : 0);
    last_turn_ = emscripten_get_now();
  }

  void present() override {
    const double now = emscripten_get_now();
    if (now - last_turn_ < kSliceMs) return;
    page_yield();
    last_turn_ = emscripten_get_now();
  }

  // The canvas keeps the last picture (the page can still save it).
  std::string close() override {
    page_close_screen();
    g_open = nullptr;
    return "";
  }

  const Screen& screen() const { return screen_; }

  // The RGBA pixels anew when the screen has changed since.
  void update() {
    const std::uint64_t changes = screen_.changes();
    if (changes == shown_) return;
    shown_ = changes;
    std::uint8_t* p = rgba_;
    for (int y = 0; y < Screen::height; ++y)
      for (int x = 0; x < Screen::width; ++x, p += 4) {
        const Rgb c = palette_[screen_.at(x, y)];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
      }
  }

 private:
  const Screen& screen_;
  const Palette& palette_;
  std::uint8_t rgba_[Screen::width * Screen::height * 4] = {};
  std::uint64_t shown_ = 0;
  double last_turn_ = 0;
};

}  // namespace

std::unique_ptr<View> open_canvas(const ViewOpening& opening, std::string*) {
  return std::make_unique<CanvasView>(opening);
}

}  // namespace cg

// The page is about to paint the canvas: the picture as the screen holds
// it now. Called from the page's events and from closing, while the
// program waits or closes the view.
extern "C" EMSCRIPTEN_KEEPALIVE void cg_web_refresh() {
  if (cg::g_open) cg::g_open->update();
}

// The page's probe asks about screen pixel (x, y) while the program waits
// (for a key, or for its turn in the drawing): the program's own line for
// it goes back to the page. Called from the page's events only, so the
// program is suspended then and this runs beside it; it never waits itself.
extern "C" EMSCRIPTEN_KEEPALIVE void cg_web_probe(int x, int y) {
  using cg::Screen;
  if (!cg::g_describe || x < 0 || y < 0 || x >= Screen::width || y >= Screen::height) return;
  const std::string line = cg::g_describe(x, y);
  const bool settled = !cg::g_open || cg::g_open->screen().column_written(x);
  page_probe_line(line.data(), int(line.size()), settled ? 1 : 0);
}
