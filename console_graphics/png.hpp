// The screen written as an 8-bit indexed PNG that carries the palette, so
// that every pixel's palette index reads back exactly.
#pragma once

#include <string>

#include "screen.hpp"

namespace cg {

// Writes the screen to path. A regular file is replaced whole (written
// beside it, then renamed over it), so a failure never leaves a partial
// picture under that name; a symbolic link stays, and the file it names is
// written so. Returns false with the reason in *why.
bool save_png(const Screen& screen, const Palette& palette, const char* path, std::string* why);

}  // namespace cg
