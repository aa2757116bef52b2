/*
 * Encodes the screen through libpng and puts the result at a path. save_png first resolves
 * symbolic links, then picks one of two routes: a device or pipe is opened and written directly,
 * anything else goes to a temporary file that takes the target's name only once it is complete.
 * Both routes hand their descriptor to write_to_fd, which owns it from then on and wraps it in a
 * stream for write_png. The reason for a failure travels back through the one why string, which
 * libpng's error callback fills too.
 */
#include "png.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cg {
namespace {

// libpng reports errors by longjmp; keep its message for the caller.
void on_png_error(png_structp png, png_const_charp message) {
  auto* why = static_cast<std::string*>(png_get_error_ptr(png));
  *why = message;
  png_longjmp(png, 1);
}

// Does nothing, so that libpng's warnings don't go to standard error, as its default handler would
// send them.
void on_png_warning(png_structp, png_const_charp) {}

bool write_png(std::FILE* f, const Screen& screen, const Palette& palette, std::string* why) {
  std::vector<png_byte> rows(std::size_t(Screen::width * Screen::height));
  for (int y = 0; y < Screen::height; ++y)
    for (int x = 0; x < Screen::width; ++x)
      rows[std::size_t(y * Screen::width + x)] = screen.at(x, y);
  std::vector<png_bytep> row_pointers(Screen::height);
  for (int y = 0; y < Screen::height; ++y)
    row_pointers[std::size_t(y)] = &rows[std::size_t(y * Screen::width)];
  png_color colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = {palette[std::size_t(i)].r, palette[std::size_t(i)].g, palette[std::size_t(i)].b};

  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, why, on_png_error, on_png_warning);
  if (!png) {
    *why = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // An error in any libpng call below lands here a second time, with setjmp nonzero. The vectors
  // are made above it because longjmp runs no destructors: keep any new object that owns memory
  // above this line. When info is null, why is left as it was and write_to_fd supplies a text.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, Screen::width, Screen::height, 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours, 256);
  png_set_rows(png, info, row_pointers.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Writes to an open descriptor and closes it; false with the reason.
bool write_to_fd(int fd, const Screen& screen, const Palette& palette, std::string* why) {
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    *why = std::strerror(errno);
    close(fd);
    return false;
  }
  bool ok = write_png(f, screen, palette, why);
  if (std::fflush(f) != 0 && ok) {
    *why = std::strerror(errno);
    ok = false;
  }
  // Forces the data to disk before save_png renames the file. EINVAL and EROFS are what fsync
  // gives for a pipe or another file that can't be synced, so they don't count as failures. Here
  // and below, the ok test keeps the first reason from being overwritten.
  if (ok && fsync(fileno(f)) != 0 && errno != EINVAL && errno != EROFS) {
    *why = std::strerror(errno);
    ok = false;
  }
  if (std::fclose(f) != 0 && ok) {
    *why = std::strerror(errno);
    ok = false;
  }
  if (!ok && why->empty()) *why = "write error";
  return ok;
}

// Where a picture saved at path lands: a symbolic link is followed (when it
// dangles, to the file it names), so that the link stays a link.
std::string final_target(const char* path) {
  std::string target = path;
  // The limit ends a chain of links that loops.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    // One byte more than the link's length, so that a completely filled buffer means the text may
    // be cut short.
    std::string to(std::size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = readlink(target.c_str(), to.data(), to.size());
    if (n <= 0 || std::size_t(n) >= to.size()) break;
    to.resize(std::size_t(n));
    const std::size_t slash = target.rfind('/');
    // A relative link counts from its own folder: out/a.png linking to ../b.png gives
    // out/../b.png.
    target = to[0] == '/' || slash == std::string::npos ? to : target.substr(0, slash + 1) + to;
  }
  return target;
}

// The folder a file of that path is in.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool save_png(const Screen& screen, const Palette& palette, const char* path, std::string* why) {
  const std::string target = final_target(path);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe: write into it as it is.
    const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      *why = std::strerror(errno);
      return false;
    }
    return write_to_fd(fd, screen, palette, why);
  }
  // A rename needs write permission on the folder only, so without this test a read-only file
  // would be replaced.
  if (exists && access(target.c_str(), W_OK) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  // Write beside the target, then rename over it.
  std::string tmp = target + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    // Saved at once, since the calls below may change errno.
    const int e = errno;
    const std::string folder = folder_of(target);
    struct stat dir {};
    if (e == ENOENT && ::stat(folder.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode))
      *why = "the folder " + folder +
             " takes no new files (the picture is written beside its target, then renamed)";
    else
      *why = std::strerror(e);
    return false;
  }
  // The mask can be read only by setting it, so it is put straight back. mkstemp makes the file
  // 0600; a new picture gets the usual mode instead (mask 022 gives 0644), a replaced one keeps
  // its own.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
  if (!write_to_fd(fd, screen, palette, why)) {
    unlink(tmp.c_str());
    return false;
  }
  if (rename(tmp.c_str(), target.c_str()) != 0) {
    *why = std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace cg
