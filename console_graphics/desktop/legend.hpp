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

  Legend(const Palette& palette, std::vector<Settings::LegendLabel> labels, std::string note);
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
  std::string problem_;
  std::vector<std::unique_ptr<Text>> texts_;  // labels, then the note, at the size below
  float scale_ = 0;                           // output pixels per picture pixel of texts_
};

// The labels of the overlay's lines, drawn over the picture: small white
// text with a dark outline, each at the first of its places where it fits.
class OverlayLabels {
 public:
  OverlayLabels();
  ~OverlayLabels();
  OverlayLabels(const OverlayLabels&) = delete;
  OverlayLabels& operator=(const OverlayLabels&) = delete;

  // Draws the labels over picture, the screen's area in the window.
  void draw(SDL_Renderer* ren, const SDL_FRect& picture, const Hooks::Overlay& overlay);

  // What kept the labels from showing (no font), or "".
  const std::string& problem() const { return problem_; }

 private:
  struct Text;
  const Text* text(SDL_Renderer* ren, const std::string& s);

  bool started_ = false;  // SDL2_ttf started for the labels
  std::string problem_;
  int px_ = 0;  // the size of texts_, in output pixels
  std::map<std::string, std::unique_ptr<Text>> texts_;
};

}  // namespace cg
