// The graphics screen in memory: palette indices that putpixel writes and
// the views read, from their own threads, at their own pace; its default
// palette; and the registry of graphics drivers that initgraph chooses from.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cg {

struct Rgb {
  std::uint8_t r, g, b;
};

using Palette = std::array<Rgb, 256>;

// The VGA 256-colour default palette: 16 text colours, 16 greys, nine runs of
// 24 hues, and 8 blacks.
const Palette& vga_palette();

class Screen {
 public:
  static constexpr int width = 320;
  static constexpr int height = 200;

  Screen() { clear(); }

  void clear() {
    for (auto& p : pixels_) p.store(0, std::memory_order_relaxed);
    for (auto& c : written_) c.store(false, std::memory_order_relaxed);
    changes_.fetch_add(1, std::memory_order_release);
  }

  // Pixels outside the screen are ignored, as a graphics screen clips them.
  void put(int x, int y, int colour) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    pixels_[std::size_t(y * width + x)].store(std::uint8_t(colour), std::memory_order_relaxed);
    written_[std::size_t(x)].store(true, std::memory_order_relaxed);
    changes_.fetch_add(1, std::memory_order_release);
  }

  // The pixels (x, y[i]) set to colours[i], i < n, as put sets each; the
  // views see one change for them all.
  void put_column(int x, const int* y, const std::int16_t* colours, std::size_t n) {
    if (x < 0 || x >= width) return;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (y[i] < 0 || y[i] >= height) continue;
      pixels_[std::size_t(y[i] * width + x)].store(std::uint8_t(colours[i]),
                                                   std::memory_order_relaxed);
      any = true;
    }
    if (!any) return;
    written_[std::size_t(x)].store(true, std::memory_order_relaxed);
    changes_.fetch_add(1, std::memory_order_release);
  }

  std::uint8_t at(int x, int y) const {
    return pixels_[std::size_t(y * width + x)].load(std::memory_order_relaxed);
  }

  // Whether a pixel of column x has been put since the screen was cleared.
  bool column_written(int x) const {
    return written_[std::size_t(x)].load(std::memory_order_relaxed);
  }

  // Grows whenever a pixel is written: a view redraws when it has moved.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  std::array<std::atomic<std::uint8_t>, std::size_t(width* height)> pixels_;
  std::array<std::atomic<bool>, std::size_t(width)> written_;
  std::atomic<std::uint64_t> changes_{0};
};

}  // namespace cg

// ---- Graphics drivers ----------------------------------------------------------

namespace cg::drivers {

// Numbers below this one select the built-in drivers, which this layer does
// not have; installed drivers are numbered from it in the order installed.
inline constexpr int first_installed = 10;

// Registers a driver by name with its detect callback; returns its number.
int install(const char* name, int (*detect)());

// The driver and mode that initgraph's arguments choose: with driver 0 the
// first installed detect callback that answers a mode (0 or more) picks its
// driver. The one driver built in is "SVGA256" with its mode 0, the 320 x 200
// screen of 256 indices. True with the driver's number and mode, or false
// with the reason.
struct Choice {
  int driver = 0, mode = 0;
};
bool choose(int driver, int mode, Choice* choice, std::string* why);

}  // namespace cg::drivers
