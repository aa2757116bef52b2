// Reads what the program wrote to its terminal back into cells, as a
// terminal would show them: cursor moves, colours, characters, the
// alternate screen and the cursor's visibility.
#pragma once

#include <string>
#include <vector>

namespace vt {

struct Colour {
  enum Kind { none, rgb, indexed } kind = none;
  int value = 0;  // 0xRRGGBB, or an xterm colour index
  bool operator==(const Colour&) const = default;
};

struct Cell {
  std::string glyph = " ";
  Colour fg, bg;
};

struct Terminal {
  Terminal(int rows, int cols);
  void feed(const std::string& bytes);

  int rows, cols;
  std::vector<Cell> main, alt;
  bool on_alt = false;
  bool cursor_visible = true;
  int alt_entered = 0, alt_left = 0;  // how often
  std::vector<Cell> alt_when_left;    // the alternate screen as last shown

  const Cell& at(const std::vector<Cell>& s, int row, int col) const {
    return s[std::size_t(row * cols + col)];
  }

 private:
  void csi(const std::string& params, char final);
  void put(const std::string& glyph);
  std::vector<Cell>& screen() { return on_alt ? alt : main; }
  int row_ = 0, col_ = 0;
  Colour fg_, bg_;
};

}  // namespace vt
