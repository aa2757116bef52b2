// A view of the screen in the terminal itself, for when no window can open
// (over SSH, on a text console): the terminal's alternate screen shows the
// 320 x 200 pixels as coloured character cells, drawn on a thread of its own.
#pragma once

#include <memory>
#include <string>

#include "screen.hpp"

namespace cg {

class TerminalView {
 public:
  // Opens the view when standard output is a terminal that shows colour
  // (TERM set and not "dumb"); otherwise null with the reason in *why.
  static std::unique_ptr<TerminalView> open(const Screen& screen, const Palette& palette,
                                            std::string* why);
  // Leaves the alternate screen and shows the cursor again.
  ~TerminalView();

  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  struct State;

 private:
  explicit TerminalView(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace cg
