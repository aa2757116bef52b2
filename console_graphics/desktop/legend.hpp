// The window's text, in a real font (SDL2_ttf): the colour legend, a strip
// below the picture with the 256 palette indices in order as a bar, the
// labels the program gives at their places along it, and a line of text;
// and the labels of the lines drawn over the picture.
#pragma once

#include <SDL.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "screen.hpp"
#include "settings.hpp"

namespace cg {

class Legend {
 public:
  // The strip's height in the picture's pixels, below its 320 x 200.
  static constexpr int height = 40;

  // Its messages are in text_domain's catalogue (language.hpp).
  Legend(const Palette& palette, std::vector<Settings::LegendLabel> labels, std::string note,
         std::string text_domain);
  ~Legend();
  Legend(const Legend&) = delete;
  Legend& operator=(const Legend&) = delete;

  // Draws the strip into area, whose width stands for the picture's 320
  // pixels; text is made at the size the area asks for.
  void draw(SDL_Renderer* ren, const SDL_FRect& area);

  // What kept the text from showing (no font), or "".
  const std::string& problem() const { return problem_; }

  struct Text;

 private:
  const Palette& palette_;
  std::vector<Settings::LegendLabel> labels_;
  std::string note_;
  std::string text_domain_;
  std::string problem_;
  std::vector<std::unique_ptr<Text>> texts_;  // labels, then the note, at the size below
  float scale_ = 0;                           // output pixels per picture pixel of texts_
};

// The labels of the overlay's lines, drawn over the picture: small white
// text with a dark outline, each centred on the place the program gave it
// for text of the size this measure gave.
class OverlayLabels {
 public:
  // Its messages are in text_domain's catalogue (language.hpp).
  explicit OverlayLabels(std::string text_domain);
  ~OverlayLabels();
  OverlayLabels(const OverlayLabels&) = delete;
  OverlayLabels& operator=(const OverlayLabels&) = delete;

  // Whether the labels over picture, the screen's area in the window, have
  // another size than at the last measure: their places are to be asked
  // for again.
  bool resized(const SDL_FRect& picture) const {
    return problem_.empty() && size_over(picture) != px_;
  }

  // The labels' text over picture measured in screen pixels, for the
  // program's placement; empty when there is no font.
  Hooks::MeasureText measure(SDL_Renderer* ren, const SDL_FRect& picture);

  // Draws the labels over picture, each at its place.
  void draw(SDL_Renderer* ren, const SDL_FRect& picture, const Hooks::Overlay& overlay);

  // What kept the labels from showing (no font), or "".
  const std::string& problem() const { return problem_; }

 private:
  struct Text;
  const Text* text(SDL_Renderer* ren, const std::string& s);
  // The labels' size over picture, in output pixels.
  static int size_over(const SDL_FRect& picture);

  bool started_ = false;  // SDL2_ttf started for the labels
  std::string text_domain_;
  std::string problem_;
  int px_ = 0;  // the size of texts_, in output pixels
  std::map<std::string, std::unique_ptr<Text>> texts_;
};

}  // namespace cg
