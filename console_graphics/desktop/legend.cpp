#include "legend.hpp"

#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>

#include "catalogue.hpp"

#ifndef CG_LEGEND_FONT
#define CG_LEGEND_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif

namespace cg {

namespace {

// The strip's layout, in the picture's pixels: the bar of 256 indices, one
// pixel each, centred; labels under it; the note below them.
constexpr float kBarLeft = 32, kBarTop = 4, kBarHeight = 11;
constexpr float kTick = 3;
constexpr float kLabelTop = 19, kLabelSize = 8;
constexpr float kNoteTop = 30, kNoteSize = 7;
// The overlay's labels: their text's size in the picture's pixels, never
// under 9 output pixels, and the outline's width in output pixels.
constexpr float kOverlayLabelSize = 6.5f;
constexpr int kOverlayLabelLeast = 9, kOutline = 1;

}  // namespace

// One line of text, rendered white once for the current size.
struct Legend::Text {
  SDL_Texture* texture = nullptr;
  int w = 0, h = 0;
  ~Text() {
    if (texture) SDL_DestroyTexture(texture);
  }
};

Legend::Legend(const Palette& palette, std::vector<Settings::LegendLabel> labels, std::string note,
               std::string text_domain)
    : palette_(palette),
      labels_(std::move(labels)),
      note_(std::move(note)),
      text_domain_(std::move(text_domain)) {}

Legend::~Legend() {
  texts_.clear();
  if (TTF_WasInit()) TTF_Quit();
}

void Legend::draw(SDL_Renderer* ren, const SDL_FRect& area) {
  const float f = area.w / float(Screen::width);
  // The bar, framed in grey so that its blacks at both ends show as part of it.
  for (int i = 0; i < 256; ++i) {
    const Rgb c = palette_[std::size_t(i)];
    const float x0 = std::round(area.x + (kBarLeft + float(i)) * f);
    const float x1 = std::round(area.x + (kBarLeft + float(i + 1)) * f);
    SDL_FRect r{x0, area.y + kBarTop * f, x1 - x0, kBarHeight * f};
    SDL_SetRenderDrawColor(ren, c.r, c.g, c.b, 255);
    SDL_RenderFillRectF(ren, &r);
  }
  SDL_SetRenderDrawColor(ren, 128, 128, 128, 255);
  const SDL_FRect frame{area.x + (kBarLeft - 1) * f, area.y + (kBarTop - 1) * f, 258 * f,
                        (kBarHeight + 2) * f};
  SDL_RenderDrawRectF(ren, &frame);
  for (const auto& label : labels_) {
    const float x = std::round(area.x + (kBarLeft + float(label.at)) * f);
    SDL_RenderDrawLineF(ren, x, area.y + (kBarTop + kBarHeight) * f, x,
                        area.y + (kBarTop + kBarHeight + kTick) * f);
  }

  // The text, made again when the size changes.
  if (f != scale_ && problem_.empty()) {
    scale_ = f;
    texts_.clear();
    if (!TTF_WasInit() && TTF_Init() != 0) {
      problem_ =
          with_part(translated(text_domain_.c_str(), "the legend has no text: %s"), TTF_GetError());
      return;
    }
    auto make = [&](const std::string& s, float size, float width) {
      auto t = std::make_unique<Text>();
      int px = std::max(6, int(std::lround(size * f)));
      for (; px >= 6; --px) {
        TTF_Font* font = TTF_OpenFont(CG_LEGEND_FONT, px);
        if (!font) {
          problem_ = with_part(translated(text_domain_.c_str(), "the legend has no text: %s"),
                               TTF_GetError());
          return t;
        }
        SDL_Surface* surface = TTF_RenderUTF8_Blended(font, s.c_str(), {230, 230, 230, 255});
        TTF_CloseFont(font);
        if (!surface) return t;
        t->w = surface->w;
        t->h = surface->h;
        if (float(t->w) <= width * f || px == 6) {
          t->texture = SDL_CreateTextureFromSurface(ren, surface);
          SDL_FreeSurface(surface);
          return t;
        }
        SDL_FreeSurface(surface);  // too wide: a size smaller
      }
      return t;
    };
    for (const auto& label : labels_) texts_.push_back(make(label.text, kLabelSize, 80));
    texts_.push_back(make(note_, kNoteSize, float(Screen::width) - 8));
  }
  if (texts_.size() != labels_.size() + 1) return;
  auto put = [&](const Text& t, float centre, float top) {
    if (!t.texture) return;
    // Labels at the ends stay inside the strip.
    float x = std::round(centre - float(t.w) / 2);
    x = std::clamp(x, area.x + 2, area.x + area.w - float(t.w) - 2);
    const SDL_Rect dst{int(x), int(std::round(area.y + top * f)), t.w, t.h};
    SDL_RenderCopy(ren, t.texture, nullptr, &dst);
  };
  for (std::size_t i = 0; i < labels_.size(); ++i)
    put(*texts_[i], area.x + (kBarLeft + float(labels_[i].at)) * f, kLabelTop);
  put(*texts_.back(), area.x + area.w / 2, kNoteTop);
}

// ---- The overlay's labels -------------------------------------------------------

struct OverlayLabels::Text {
  SDL_Texture* texture = nullptr;
  int w = 0, h = 0;
  ~Text() {
    if (texture) SDL_DestroyTexture(texture);
  }
};

OverlayLabels::OverlayLabels(std::string text_domain) : text_domain_(std::move(text_domain)) {}

OverlayLabels::~OverlayLabels() {
  texts_.clear();
  if (started_) TTF_Quit();
}

// The text in white over its outline in near black, made once a size.
const OverlayLabels::Text* OverlayLabels::text(SDL_Renderer* ren, const std::string& s) {
  auto& t = texts_[s];
  if (t) return t.get();
  t = std::make_unique<Text>();
  TTF_Font* font = TTF_OpenFont(CG_LEGEND_FONT, px_);
  if (!font) {
    problem_ =
        with_part(translated(text_domain_.c_str(), "the lines have no labels: %s"), TTF_GetError());
    return t.get();
  }
  SDL_Surface* white = TTF_RenderUTF8_Blended(font, s.c_str(), {255, 255, 255, 255});
  TTF_SetFontOutline(font, kOutline);
  SDL_Surface* dark = TTF_RenderUTF8_Blended(font, s.c_str(), {16, 16, 16, 255});
  TTF_CloseFont(font);
  if (white && dark) {
    SDL_Rect at{kOutline, kOutline, white->w, white->h};
    SDL_SetSurfaceBlendMode(white, SDL_BLENDMODE_BLEND);
    SDL_BlitSurface(white, nullptr, dark, &at);
    t->texture = SDL_CreateTextureFromSurface(ren, dark);
    t->w = dark->w;
    t->h = dark->h;
  }
  if (white) SDL_FreeSurface(white);
  if (dark) SDL_FreeSurface(dark);
  return t.get();
}

int OverlayLabels::size_over(const SDL_FRect& picture) {
  return std::max(kOverlayLabelLeast,
                  int(std::lround(kOverlayLabelSize * picture.w / float(Screen::width))));
}

Hooks::MeasureText OverlayLabels::measure(SDL_Renderer* ren, const SDL_FRect& picture) {
  if (!problem_.empty()) return {};
  if (!started_) {
    if (TTF_Init() != 0) {
      problem_ = with_part(translated(text_domain_.c_str(), "the lines have no labels: %s"),
                           TTF_GetError());
      return {};
    }
    started_ = true;
  }
  if (size_over(picture) != px_) {
    texts_.clear();
    px_ = size_over(picture);
  }
  const float sx = picture.w / float(Screen::width), sy = picture.h / float(Screen::height);
  // The box of the text and its outline, a pixel of the window wider and
  // taller, so that one stays between two labels; a text that cannot be made
  // has no room anywhere.
  return [this, ren, sx, sy](const std::string& s) -> Hooks::Size {
    const Text* t = text(ren, s);
    if (!t->texture) return {INFINITY, INFINITY};
    return {float(t->w + 1) / sx, float(t->h + 1) / sy};
  };
}

void OverlayLabels::draw(SDL_Renderer* ren, const SDL_FRect& picture,
                         const Hooks::Overlay& overlay) {
  if (!started_ || !problem_.empty()) return;
  const float sx = picture.w / float(Screen::width), sy = picture.h / float(Screen::height);
  for (const Hooks::Label& label : overlay.labels) {
    const Text* t = text(ren, label.text);
    if (!t->texture) continue;
    const SDL_Rect dst{int(std::lround(picture.x + label.at.x * sx - float(t->w) / 2)),
                       int(std::lround(picture.y + label.at.y * sy - float(t->h) / 2)), t->w, t->h};
    SDL_RenderCopy(ren, t->texture, nullptr, &dst);
  }
}

}  // namespace cg
