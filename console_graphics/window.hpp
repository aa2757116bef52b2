// A view of the screen in a desktop window (SDL2), run on a thread of its
// own so that it repaints and answers its close button whatever the program
// is doing, and never makes the drawing wait.
#pragma once

#include <memory>
#include <string>

#include "screen.hpp"

namespace cg {

class Window {
 public:
  // Opens the window, or returns null with the reason in *why. Each key
  // pressed in the window (a lone modifier is not a key) and the close button
  // write one byte to key_fd.
  static std::unique_ptr<Window> open(const Screen& screen, const Palette& palette, int key_fd,
                                      std::string* why);
  ~Window();

  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  struct State;

 private:
  explicit Window(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace cg
