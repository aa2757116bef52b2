// The colour legend of the window: a strip below the picture with the 256
// palette indices in order as a bar, the labels the program gives at their
// places along it, and a line of text, in a real font (SDL2_ttf).
#pragma once

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "console_graphics.hpp"
#include "screen.hpp"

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

}  // namespace cg
