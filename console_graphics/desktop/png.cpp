// The picture file: the screen as an 8-bit indexed PNG, with libpng.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform.hpp"

namespace cg {
namespace {

// libpng reports errors by longjmp; keep its message for the caller.
void on_png_error(png_structp png, png_const_charp message) {
  auto* why = static_cast<std::string*>(png_get_error_ptr(png));
  *why = message;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The file's own writing, so that a failure says the system's reason.
void write_data(png_structp png, png_bytep data, png_size_t size) {
  if (std::fwrite(data, 1, size, static_cast<std::FILE*>(png_get_io_ptr(png))) != size)
    png_error(png, std::strerror(errno));
}

void flush_data(png_structp png) {
  if (std::fflush(static_cast<std::FILE*>(png_get_io_ptr(png))) != 0)
    png_error(png, std::strerror(errno));
}

bool write_png(std::FILE* f, const Screen& screen, const Palette& palette, std::string* why) {
  png_color colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = {palette[std::size_t(i)].r, palette[std::size_t(i)].g, palette[std::size_t(i)].b};

  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, why, on_png_error, on_png_warning);
  if (!png) {
    *why = tr("out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, f, write_data, flush_data);
  // A picture of 64,000 indices in runs of a few hues: zlib's fastest level
  // encodes it in a third of the default's time, in a file half as large
  // again, with the same pixels.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, Screen::width, Screen::height, 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours, 256);
  png_write_info(png, info);
  // Row by row from the screen, through one row's bytes.
  png_byte row[Screen::width];
  for (int y = 0; y < Screen::height; ++y) {
    for (int x = 0; x < Screen::width; ++x) row[x] = screen.at(x, y);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool save_png(const Screen& screen, const Palette& palette, const char* path, std::string* why) {
  return replace_file(
      path, [&](std::FILE* f, std::string* e) { return write_png(f, screen, palette, e); }, why);
}

}  // namespace cg
