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
#include <vector>

#include "platform.hpp"

// The screen's RGBA pixels, for the page to paint at its own pace (it has
// them made afresh first, through cg_web_refresh, with the palette indices
// the page saves), whether the page's probe may ask about its pixels
// (through cg_web_probe) with the hint it shows until the pointer rests on
// the picture and how often it may ask again about one (the probe's
// policy, in milliseconds), and the palette's 256 RGB colours.
EM_JS(void, page_open_screen,
      (const std::uint8_t* rgba, int width, int height, int probe, const char* hint,
       double again_ms, const std::uint8_t* indices, const std::uint8_t* palette),
      {
        potentialPage.openScreen(
            function() { return HEAPU8; }, rgba, width, height,
            probe ? function(x, y) { _cg_web_probe(x, y); } : null,
            function() { _cg_web_refresh(); }, UTF8ToString(hint), again_ms, indices, palette);
      });
// The colour legend the page shows under the canvas (shown: whether it is
// wanted), its labels, one place along the bar of the 256 indices each,
// and its note.
EM_JS(void, page_start_legend, (int shown), { potentialPage.startLegend(shown != 0); });
EM_JS(void, page_legend_label, (double at, const char* text),
      { potentialPage.legendLabel(at, UTF8ToString(text)); });
EM_JS(void, page_legend_note, (const char* text),
      { potentialPage.legendNote(UTF8ToString(text)); });
EM_JS(void, page_close_screen, (), { potentialPage.closeScreen(); });
// Column x of the screen has been drawn (marked once a column).
EM_JS(void, page_column_drawn, (int x), { potentialPage.columnDrawn(x); });
// Gives the page a turn: its events, its painting.
EM_ASYNC_JS(void, page_yield, (), { await potentialPage.yieldToPage(); });
// The probe's line for the pixel asked about; settled: it stays true (the
// pixel's column is drawn, or the drawing is over).
EM_JS(void, page_probe_line, (const char* text, int bytes, int settled),
      { potentialPage.probeLine(UTF8ToString(text, bytes), settled != 0); });

// The lines over the picture, for the page to draw over its canvas, never
// into it: each kind as flat arrays of screen pixels ((0, 0) the top left
// corner of pixel (0, 0)), a segment x0, y0, x1, y1, an arrowhead its tip's,
// left and right corners' x and y; and the note.
EM_JS(void, page_overlay,
      (const float* lines, int line_floats, const float* streams, int stream_floats,
       const float* heads, int head_floats, const char* note),
      {
        function at(p, n) { return new Float32Array(HEAPU8.buffer, p, n).slice(); }
        potentialPage.overlay(at(lines, line_floats), at(streams, stream_floats),
                              at(heads, head_floats), UTF8ToString(note));
      });

namespace cg {
namespace {

// A turn for the page at least this often while the program computes.
constexpr double kSliceMs = 30;
// The lines over the picture asked for at most this often while it is drawn.
constexpr double kOverlayMs = 250;

class CanvasView;
// The view while it is open, for the probe; and the program's description
// of the pixels, which still holds for the picture the canvas keeps after
// the view has closed.
CanvasView* g_open = nullptr;
std::function<std::string(int x, int y)> g_describe;
// The screen's palette indices as last painted, and the palette: what the
// page saves as a PNG, also after the view has closed.
std::uint8_t g_indices[Screen::width * Screen::height];
std::uint8_t g_palette[256 * 3];

class CanvasView final : public View {
 public:
  explicit CanvasView(const ViewOpening& opening)
      : screen_(opening.screen), palette_(opening.palette), hooks_(opening.hooks) {
    for (int i = 0; i < Screen::width * Screen::height; ++i) rgba_[i * 4 + 3] = 255;
    g_describe = opening.hooks.describe;
    g_open = this;
    for (int i = 0; i < 256; ++i) {
      const Rgb c = palette_[std::size_t(i)];
      g_palette[i * 3] = c.r;
      g_palette[i * 3 + 1] = c.g;
      g_palette[i * 3 + 2] = c.b;
    }
    page_start_legend(opening.settings.legend ? 1 : 0);
    for (const Settings::LegendLabel& label : opening.settings.legend_labels)
      page_legend_label(label.at, label.text.c_str());
    page_legend_note(opening.settings.legend_note.c_str());
    page_open_screen(rgba_, Screen::width, Screen::height, g_describe ? 1 : 0,
                     opening.settings.hint.c_str(), double(kProbeAgain.count()), g_indices,
                     g_palette);
    last_turn_ = emscripten_get_now();
  }

  void present() override {
    mark_drawn_columns();
    const double now = emscripten_get_now();
    if (now - last_turn_ < kSliceMs) return;
    page_yield();
    last_turn_ = emscripten_get_now();
  }

  // The canvas keeps the last picture (the page can still save it).
  std::string close() override {
    mark_drawn_columns();
    show_overlay(true);
    page_close_screen();
    g_open = nullptr;
    return "";
  }

  const Screen& screen() const { return screen_; }

  // The RGBA pixels anew when the screen has changed since, and the lines
  // over them.
  void update() {
    show_overlay(false);
    const std::uint64_t changes = screen_.changes();
    if (changes == shown_) return;
    shown_ = changes;
    std::uint8_t* p = rgba_;
    std::uint8_t* index = g_indices;
    for (int y = 0; y < Screen::height; ++y)
      for (int x = 0; x < Screen::width; ++x, p += 4) {
        *index++ = screen_.at(x, y);
        const Rgb c = palette_[screen_.at(x, y)];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
      }
  }

 private:
  // Tells the page of each column drawn since it was last told.
  void mark_drawn_columns() {
    for (int x = 0; x < Screen::width; ++x)
      if (!marked_[x] && screen_.column_written(x)) {
        marked_[x] = true;
        page_column_drawn(x);
      }
  }

  // The lines over the picture, asked for again when the screen has changed
  // (at most every kOverlayMs, but `now`), for the page to draw.
  void show_overlay(bool now) {
    if (!hooks_.overlay || screen_.changes() == overlaid_) return;
    const double t = emscripten_get_now();
    if (!now && t - overlay_at_ < kOverlayMs) return;
    overlaid_ = screen_.changes();
    overlay_at_ = t;
    const Hooks::Overlay o = hooks_.overlay({});  // no text: no labels
    std::vector<float> lines, streams, heads;
    for (const Hooks::Segment& g : o.lines) lines.insert(lines.end(), {g.x0, g.y0, g.x1, g.y1});
    for (const Hooks::Segment& g : o.streamlines)
      streams.insert(streams.end(), {g.x0, g.y0, g.x1, g.y1});
    for (const Hooks::Arrowhead& a : o.arrowheads)
      heads.insert(heads.end(), {a.tip.x, a.tip.y, a.left.x, a.left.y, a.right.x, a.right.y});
    page_overlay(lines.data(), int(lines.size()), streams.data(), int(streams.size()), heads.data(),
                 int(heads.size()), o.note.c_str());
  }

  const Screen& screen_;
  const Palette& palette_;
  const Hooks& hooks_;
  std::uint64_t overlaid_ = 0;
  double overlay_at_ = -kOverlayMs;
  std::uint8_t rgba_[Screen::width * Screen::height * 4] = {};
  std::uint64_t shown_ = 0;
  bool marked_[Screen::width] = {};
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
