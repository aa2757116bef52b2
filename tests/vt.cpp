/*
 * Replays terminal output into grids of cells. feed walks the bytes, sending escape sequences to
 * csi and characters to put; both work on one cursor, one pair of current colours and the grid
 * that on_alt selects. That state lasts between feed calls, but a half-read sequence does not, so
 * each must lie whole within one call.
 */
#include "vt.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace vt {

Terminal::Terminal(int r, int c)
    : rows(r), cols(c), main(std::size_t(r * c)), alt(std::size_t(r * c)) {}

void Terminal::put(const std::string& glyph) {
  // The wrap waits for the next glyph: after the 80th of 80 columns col_ rests at 80, so a
  // following "\r\n" moves down one row, not two.
  if (col_ >= cols) {  // wrap
    col_ = 0;
    if (++row_ >= rows) row_ = rows - 1;
  }
  Cell& cell = screen()[std::size_t(row_ * cols + col_)];
  cell.glyph = glyph;
  cell.fg = fg_;
  cell.bg = bg_;
  ++col_;
}

void Terminal::csi(const std::string& params, char final) {
  std::vector<int> n;
  std::stringstream ss(params[0] == '?' ? params.substr(1) : params);
  // An empty parameter counts as 0, so ";5" gives {0, 5}.
  for (std::string p; std::getline(ss, p, ';');) n.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
  if (params.size() && params[0] == '?') {
    const int mode = n.empty() ? 0 : n[0];
    if (mode == 1049 && final == 'h' && !on_alt) {
      on_alt = true;
      ++alt_entered;
      alt.assign(alt.size(), Cell{});
    } else if (mode == 1049 && final == 'l' && on_alt) {
      // Copied before leaving, since the next entry blanks alt.
      alt_when_left = alt;
      on_alt = false;
      ++alt_left;
    } else if (mode == 25) {
      cursor_visible = final == 'h';
    }
    return;
  }
  switch (final) {
    case 'H':
      // Positions count from 1, and a missing or zero one means 1: "5;10" gives row 4, column 9.
      row_ = std::clamp((n.size() > 0 && n[0] ? n[0] : 1) - 1, 0, rows - 1);
      col_ = std::clamp((n.size() > 1 && n[1] ? n[1] : 1) - 1, 0, cols - 1);
      break;
    case 'J':
      if (!n.empty() && n[0] == 2) {
        Cell blank;
        blank.bg = bg_;
        screen().assign(screen().size(), blank);
      }
      break;
    case 'm':
      if (n.empty()) n.push_back(0);
      for (std::size_t i = 0; i < n.size(); ++i) {
        const int p = n[i];
        if (p == 0)
          fg_ = bg_ = Colour{};
        else if (p == 39)
          fg_ = Colour{};
        else if (p == 49)
          bg_ = Colour{};
        else if ((p == 38 || p == 48) && i + 1 < n.size()) {
          Colour c;
          if (n[i + 1] == 2 && i + 4 < n.size()) {
            // 38;2;255;128;0 gives 0xFF8000; skipping the components keeps them from being read as
            // codes.
            c = {Colour::rgb, n[i + 2] << 16 | n[i + 3] << 8 | n[i + 4]};
            i += 4;
          } else if (n[i + 1] == 5 && i + 2 < n.size()) {
            c = {Colour::indexed, n[i + 2]};
            i += 2;
          }
          (p == 38 ? fg_ : bg_) = c;
        }
      }
      break;
    default:
      break;
  }
}

void Terminal::feed(const std::string& b) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    const unsigned char c = (unsigned char)b[i];
    if (c == 0x1b && i + 1 < b.size() && b[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < b.size() && !(b[j] >= 0x40 && b[j] <= 0x7e)) ++j;
      if (j >= b.size()) return;
      csi(b.substr(i + 2, j - i - 2), b[j]);
      i = j;
    } else if (c == 0x1b && i + 1 < b.size() && b[i + 1] == ']') {  // title: skip to BEL
      while (i < b.size() && b[i] != '\a') ++i;
    } else if (c == '\r') {
      col_ = 0;
    } else if (c == '\n') {
      if (++row_ >= rows) row_ = rows - 1;
    } else if (c >= 0x20 && c < 0x80) {
      put(std::string(1, char(c)));
    } else if (c >= 0xc0) {  // a UTF-8 character
      // The lead byte tells the length: 0xE2 takes three bytes into one cell.
      std::size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      put(b.substr(i, len));
      i += len - 1;
    }
  }
}

}  // namespace vt
