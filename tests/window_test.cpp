// The window on a real X server (Xvfb): it shows the screen's colours, and a
// key pressed in it ends the picture.
#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that gtest's names would meet.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drive.hpp"
#include "field.hpp"

namespace {

// An Xvfb of its own for this test, on a display number it picks itself.
class Xvfb {
 public:
  // A display number of this test process's own: test runs side by side
  // (two builds' tests at once) then never race for the same one.
  Xvfb() {
    const int first = 100 + int(getpid() % 10000) * 4;
    for (int n = first; n < first + 4 && display_.empty(); ++n) start(n);
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }
  // Ends the server at once, as a crash would.
  void kill_now() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  void start(int number) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string display = ":" + std::to_string(number), fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
             "1280x1024x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    // Once it listens, it writes the number as a line, not always in one
    // write; a display that is taken makes it end with nothing.
    std::string ready;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') ready += c;
    close(fds[0]);
    if (!ready.empty()) {
      display_ = ":" + ready;
    } else {
      waitpid(pid_, nullptr, 0);  // it ended without a display
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  std::string display_;
};

// The test's own X server and a connection to it, closed at the end.
struct TestDisplay {
  Xvfb server;
  Display* d = server.display().empty() ? nullptr : XOpenDisplay(server.display().c_str());
  ~TestDisplay() { close(); }
  void close() {
    if (d) XCloseDisplay(d);
    d = nullptr;
  }
  // The environment of the program on this display. SDL loads the X
  // libraries at run time and unloads them when the window closes, so a
  // leak checker can no longer tell what they kept: in a sanitized build it
  // looks at these runs for memory errors only.
  drive::Env env(drive::Env more = {}) const {
    more.push_back("DISPLAY=" + server.display());
    more.push_back("ASAN_OPTIONS=detect_leaks=0");
    return more;
  }
};

// A window may vanish between two requests about it (another program's
// closing): such errors are no failure of the test.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The mapped window of process pid titled "potential ...", or 0.
Window find_window(Display* d, pid_t pid) {
  XSetErrorHandler(ignore_x_errors);
  const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) {
      Atom type;
      int format;
      unsigned long items, left;
      unsigned char* value = nullptr;
      const bool ours = XGetWindowProperty(d, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type,
                                           &format, &items, &left, &value) == Success &&
                        value && items == 1 && *reinterpret_cast<long*>(value) == long(pid);
      if (value) XFree(value);
      char* name = nullptr;
      XWindowAttributes a;
      if (ours && XFetchName(d, children[i], &name) && name) {
        if (std::strstr(name, "potential") && XGetWindowAttributes(d, children[i], &a) &&
            a.map_state == IsViewable)
          found = children[i];
        XFree(name);
      }
    }
    XFree(children);
  }
  return found;
}

// Whether the test's patience, counted from start, has run out.
bool out_of_patience(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start > std::chrono::duration<double>(drive::kPatience);
}

// The program's window once it shows, or 0 when it never does.
Window wait_for_window(Display* d, pid_t pid) {
  for (const auto start = std::chrono::steady_clock::now(); !out_of_patience(start);) {
    if (const Window w = find_window(d, pid)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// Answers the program's prompt with typed and returns its window once it
// shows, or 0.
Window answer_and_wait_for_window(Display* d, drive::Pty& t, const std::string& typed) {
  if (!t.wait_for("tela):", drive::kPatience)) {
    ADD_FAILURE() << "no prompt: " << t.output();
    return 0;
  }
  t.type(typed);
  return wait_for_window(d, t.pid());
}

// A capture of the window, freed with it.
struct ImageFree {
  void operator()(XImage* img) const { XDestroyImage(img); }
};
using Image = std::unique_ptr<XImage, ImageFree>;

Image capture(Display* d, Window w, int width, int height) {
  return Image(XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap));
}

bool same_image(const XImage* a, const XImage* b) {
  return a && b && a->height == b->height && a->bytes_per_line == b->bytes_per_line &&
         std::memcmp(a->data, b->data, std::size_t(a->bytes_per_line) * std::size_t(a->height)) ==
             0;
}

// The window's image once `shown` holds of it and two captures 50 ms apart
// agree: a frame reaches the window in strips, so one capture may hold part
// of the frame before. When that never comes, the last capture as it is.
template <class Shown>
Image settled_image(Display* d, Window w, int width, int height, Shown shown) {
  Image last;
  for (const auto start = std::chrono::steady_clock::now(); !out_of_patience(start);) {
    Image img = capture(d, w, width, height);
    if (!img || (shown(img.get()) && same_image(img.get(), last.get()))) return img;
    last = std::move(img);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return last;
}

// The window's image once the drawing is done (its picture saved to png)
// and the last column of a bar of 100 shows.
Image finished_image(Display* d, Window w, const XWindowAttributes& a, int s,
                     const std::string& png) {
  return settled_image(d, w, a.width, a.height, [s, &png](XImage* img) {
    return drive::exists(png) && XGetPixel(img, 318 * s + s / 2, 198 * s + s / 2) != 0;
  });
}

TEST(Window, ShowsTheScreenAndTakesAKey) {
  TestDisplay x;
  ASSERT_TRUE(x.d) << "Xvfb did not start";
  Display* d = x.d;

  const std::string png = drive::temp_path("window.png");
  drive::Pty t(x.env({"POTENTIAL_PNG=" + png}));
  const Window w = answer_and_wait_for_window(d, t, "100\n");
  ASSERT_NE(w, 0u) << "no window titled potential";
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  // The picture, and the colour legend below it, 40 pixels of the picture tall.
  ASSERT_EQ(a.width * (200 + 40), a.height * 320) << "aspect kept";
  const int s = a.width / 320;
  ASSERT_GE(s, 1);

  // Pixels of the finished picture, sampled across the window; the drawing
  // takes a fraction of a second, so wait for the last column to show.
  const struct {
    int c, r;
  } samples[] = {{1, 1},     {159, 99}, {159, 100}, {209, 100},
                 {318, 198}, {60, 150}, {0, 0},     {319, 199}};
  const Image img = finished_image(d, w, a, s, png);
  ASSERT_NE(img, nullptr);

  // A lone modifier is not a key; a key in the window ends the picture.
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  for (KeySym modifier : {XK_Shift_L, XK_Control_L, XK_Alt_L}) {
    const KeyCode code = XKeysymToKeycode(d, modifier);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
  }
  XFlush(d);
  EXPECT_TRUE(t.still_running_after(0.5)) << "a modifier alone ended the picture";
  const KeyCode key = XKeysymToKeycode(d, XK_space);
  XTestFakeKeyEvent(d, key, True, 0);
  XTestFakeKeyEvent(d, key, False, 0);
  XFlush(d);
  ASSERT_TRUE(t.wait_exit(drive::kPatience)) << "the key in the window did not end the picture";
  EXPECT_TRUE(WIFEXITED(t.status()) && WEXITSTATUS(t.status()) == 0) << t.output();
  EXPECT_NE(t.output().find("Finalizado em"), std::string::npos);

  drive::Picture p;
  ASSERT_TRUE(drive::read_png(png, &p));
  for (const auto& sm : samples) {
    const unsigned long px = XGetPixel(img.get(), sm.c * s + s / 2, sm.r * s + s / 2);
    const auto& want = p.palette[std::size_t(p.at(sm.c, sm.r))];
    EXPECT_EQ((px >> 16) & 0xff, want[0]) << sm.c << "," << sm.r;
    EXPECT_EQ((px >> 8) & 0xff, want[1]) << sm.c << "," << sm.r;
    EXPECT_EQ(px & 0xff, want[2]) << sm.c << "," << sm.r;
  }
  EXPECT_EQ(p.at(159, 100), 255);
}

// What a window manager sends when the user closes the window.
void ask_to_close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

TEST(Window, ClosingItCountsAsAKey) {
  TestDisplay x;
  ASSERT_TRUE(x.d) << "Xvfb did not start";
  Display* d = x.d;
  // During a long drawing, and at the final key of a short one.
  for (const char* length : {"3000000\n", "100\n"}) {
    const std::string png = drive::temp_path(std::string("closed-window-") + length + ".png");
    drive::Pty t(x.env({"POTENTIAL_PNG=" + png}), 24, 80, false, drive::kEverySum);
    const Window w = answer_and_wait_for_window(d, t, length);
    ASSERT_NE(w, 0u) << "no window titled potential";
    if (length == std::string("100\n")) {  // at the final key: the picture saved
      ASSERT_TRUE(t.wait_until([&] { return drive::exists(png); }, drive::kPatience));
    }
    EXPECT_TRUE(t.still_running_after(1.0));
    ask_to_close(d, w);
    ASSERT_TRUE(t.wait_exit(drive::kPatience)) << "closing the window did not end the picture";
    EXPECT_TRUE(WIFEXITED(t.status()) && WEXITSTATUS(t.status()) == 0) << t.output();
    EXPECT_NE(t.output().find("Finalizado em"), std::string::npos);
  }
}

// Another client destroying the window (xdotool windowclose) is the window
// closed: during a long drawing, and at the final key of a short one, the
// drawing stops, the picture is saved, the closing text comes and the run
// ends as after a key, with no X error said.
TEST(Window, DestroyedByAnotherClientCountsAsAKey) {
  TestDisplay x;
  ASSERT_TRUE(x.d) << "Xvfb did not start";
  Display* d = x.d;
  for (const char* length : {"3000000\n", "100\n"}) {
    SCOPED_TRACE(length);
    const std::string png = drive::temp_path("destroyed-window.png");
    std::remove(png.c_str());
    drive::Pty t(x.env({"POTENTIAL_PNG=" + png}), 24, 80, false, drive::kEverySum);
    const Window w = answer_and_wait_for_window(d, t, length);
    ASSERT_NE(w, 0u) << "no window titled potential";
    if (length == std::string("100\n")) {  // at the final key: the picture saved
      ASSERT_TRUE(t.wait_until([&] { return drive::exists(png); }, drive::kPatience));
    }
    EXPECT_TRUE(t.still_running_after(1.0));
    const std::string close_it =
        "DISPLAY=" + x.server.display() + " xdotool windowclose " + std::to_string(w);
    EXPECT_EQ(std::system(close_it.c_str()), 0);
    ASSERT_TRUE(t.wait_exit(drive::kPatience)) << "the drawing went on: " << t.output();
    EXPECT_TRUE(drive::exited_with(t.status(), 0)) << t.status() << t.output();
    EXPECT_NE(t.output().find("Criado por Telvisco "), std::string::npos) << t.output();
    EXPECT_EQ(t.output().find("X Error"), std::string::npos) << t.output();
    EXPECT_EQ(drive::layer_line(t.output()), "");
    EXPECT_TRUE(drive::same_modes(t.modes(), t.initial()));
    drive::Picture p;
    EXPECT_TRUE(drive::read_png(png, &p)) << "the picture was not saved";
  }
}

// ---- The legend and the probe -------------------------------------------------

bool same_colour(unsigned long px, const std::array<std::uint8_t, 3>& want) {
  return ((px >> 16) & 0xff) == want[0] && ((px >> 8) & 0xff) == want[1] && (px & 0xff) == want[2];
}

// Light grey text on the strip's black between rows top and bottom (in
// the picture's pixels below the picture): how many of its pixels show it.
int text_pixels(XImage* img, int s, int top, int bottom) {
  int n = 0;
  for (int y = (200 + top) * s; y < (200 + bottom) * s; ++y) {
    for (int x = 0; x < 320 * s; ++x) {
      const unsigned long px = XGetPixel(img, x, y);
      const int r = int(px >> 16) & 0xff, g = int(px >> 8) & 0xff, b = int(px) & 0xff;
      n += r == g && g == b && r > 150;
    }
  }
  return n;
}

TEST(Window, TheLegendShowsBelowThePictureWhosePixelsStayAsTheyAre) {
  TestDisplay x;
  ASSERT_TRUE(x.d) << "Xvfb did not start";
  Display* d = x.d;
  for (const bool legend : {true, false}) {
    SCOPED_TRACE(legend ? "with the legend" : "--no-legend");
    const std::string png = drive::temp_path(legend ? "legend.png" : "no-legend.png");
    drive::Args args;
    if (!legend) args.push_back("--no-legend");
    drive::Pty t(x.env({"POTENTIAL_PNG=" + png}), 24, 80, false, args);
    const Window w = answer_and_wait_for_window(d, t, "100\n");
    ASSERT_NE(w, 0u) << "no window titled potential";
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    const int s = a.width / 320;
    ASSERT_GE(s, 1);
    ASSERT_EQ(a.width, 320 * s);
    ASSERT_EQ(a.height, (legend ? 240 : 200) * s) << "the strip is 40 pixels of the picture tall";
    const Image img = finished_image(d, w, a, s, png);
    ASSERT_NE(img, nullptr);
    // Resized to a shape of its own, the window shows the picture and its
    // legend whole at the largest whole scale that fits, centred: 2 here.
    XResizeWindow(d, w, 700, 600);
    XSync(d, False);
    const int left = (700 - 640) / 2, top = (600 - (legend ? 480 : 400)) / 2;
    const Image resized = settled_image(d, w, 700, 600, [&](XImage* r) {
      return XGetPixel(r, left + 318 * 2 + 1, top + 198 * 2 + 1) ==
                 XGetPixel(img.get(), 318 * s + s / 2, 198 * s + s / 2) &&
             XGetPixel(r, left - 1, top + 1) == 0;
    });
    ASSERT_NE(resized, nullptr);
    t.type("k");
    ASSERT_TRUE(t.wait_exit(drive::kPatience));
    EXPECT_TRUE(drive::exited_with(t.status(), 0)) << t.output();

    // Every pixel of the picture, as the saved screen has it.
    drive::Picture p;
    ASSERT_TRUE(drive::read_png(png, &p));
    for (int r = 0; r < 200; ++r)
      for (int c = 0; c < 320; ++c)
        ASSERT_TRUE(same_colour(XGetPixel(img.get(), c * s + s / 2, r * s + s / 2),
                                p.palette[std::size_t(p.at(c, r))]))
            << c << "," << r;
    for (const auto& [c, r] : {std::pair{1, 1}, {159, 100}, {60, 150}, {318, 198}, {250, 20}})
      EXPECT_TRUE(same_colour(XGetPixel(resized.get(), left + c * 2 + 1, top + r * 2 + 1),
                              p.palette[std::size_t(p.at(c, r))]))
          << "resized: " << c << "," << r;
    if (legend) {
      for (int i : {0, 40, 100, 255})
        EXPECT_TRUE(
            same_colour(XGetPixel(resized.get(), left + (32 + i) * 2 + 1, top + (200 + 9) * 2),
                        p.palette[std::size_t(i)]))
            << "resized: index " << i;
      // The 256 indices in order, one pixel of the picture each, from the
      // 32nd; the labels and the note in text under them.
      for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(same_colour(XGetPixel(img.get(), (32 + i) * s + s / 2, (200 + 9) * s),
                                p.palette[std::size_t(i)]))
            << "index " << i;
      EXPECT_GT(text_pixels(img.get(), s, 19, 30), 40) << "no labels";
      EXPECT_GT(text_pixels(img.get(), s, 30, 40), 100) << "no note";
    }
  }
}

TEST(Window, EquipotentialsShowOverThePictureButNotInItsScreen) {
  TestDisplay x;
  ASSERT_TRUE(x.d) << "Xvfb did not start";
  const std::string png = drive::temp_path("lines.png");
  drive::Pty t(x.env({"POTENTIAL_PNG=" + png}), 24, 80, false, {"--no-legend", "--contours=10"});
  const Window w = answer_and_wait_for_window(x.d, t, "100\n");
  ASSERT_NE(w, 0u) << "no window titled potential";
  XWindowAttributes a;
  XGetWindowAttributes(x.d, w, &a);
  const int s = a.width / 320;
  ASSERT_GE(s, 1);
  const Image img = finished_image(x.d, w, a, s, png);
  ASSERT_NE(img, nullptr);
  t.type("k");
  ASSERT_TRUE(t.wait_exit(drive::kPatience));
  EXPECT_TRUE(drive::exited_with(t.status(), 0)) << t.output();
  // The saved screen has no lines; the window's picture has them, and
  // their labels, off the bar itself (row 100, x = 109 to 209 for a bar of
  // 100; its line beyond the ends is no boundary).
  EXPECT_TRUE(drive::is_whole_picture(png, 100));
  drive::Picture p;
  ASSERT_TRUE(drive::read_png(png, &p));
  // The lines are white; a label is white text on a dark outline, with
  // the shades between, centred on a point of its line.
  const int pw = 320 * s, ph = 200 * s;
  std::vector<char> white(std::size_t(pw * ph), 0), shade(std::size_t(pw * ph), 0);
  int changed = 0, on_bar = 0;
  for (int y = 0; y < ph; ++y) {
    for (int x = 0; x < pw; ++x) {
      const unsigned long px = XGetPixel(img.get(), x, y);
      if (same_colour(px, p.palette[std::size_t(p.at(x / s, y / s))])) continue;
      ++changed;
      on_bar += y / s == 100 && x / s >= 109 && x / s <= 209;
      (same_colour(px, {255, 255, 255}) ? white : shade)[std::size_t(y * pw + x)] = 1;
    }
  }
  EXPECT_GT(changed, 300 * s);
  EXPECT_EQ(on_bar, 0);
  auto any_within = [&](const std::vector<char>& m, int x, int y, int reach) {
    for (int yy = std::max(0, y - reach); yy < std::min(ph, y + reach + 1); ++yy)
      for (int xx = std::max(0, x - reach); xx < std::min(pw, x + reach + 1); ++xx)
        if (m[std::size_t(yy * pw + xx)]) return true;
    return false;
  };
  // A line's bare pixels: white, away from any label's shades.
  std::vector<char> line(white.size(), 0);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x)
      line[std::size_t(y * pw + x)] =
          white[std::size_t(y * pw + x)] && !any_within(shade, x, y, 3 * s);
  // Every label's pixel within a label's half width of a line.
  int labels = 0, far = 0;
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x)
      if (shade[std::size_t(y * pw + x)]) {
        ++labels;
        far += !any_within(line, x, y, 20 * s);
      }
  EXPECT_GT(labels, 200 * s) << "no labels";
  EXPECT_EQ(far, 0);
}

// The field lines: black on a white casing over the picture, never over the
// bar's row nor in the saved screen; with no bar, a note near the top says
// why there are none.
TEST(Window, FieldLinesShowOverThePictureButNotInItsScreen) {
  TestDisplay x;
  ASSERT_TRUE(x.d) << "Xvfb did not start";
  for (const std::string length : {"100", "0"}) {
    SCOPED_TRACE(length);
    const std::string png = drive::temp_path("field-lines.png");
    drive::Pty t(x.env({"POTENTIAL_PNG=" + png}), 24, 80, false, {"--no-legend", "--field-lines"});
    const Window w = answer_and_wait_for_window(x.d, t, length + "\n");
    ASSERT_NE(w, 0u) << "no window titled potential";
    XWindowAttributes a;
    XGetWindowAttributes(x.d, w, &a);
    const int s = a.width / 320;
    ASSERT_GE(s, 1);
    // No bar draws a black picture: there, its note shows.
    const Image img = length != "0"
                          ? finished_image(x.d, w, a, s, png)
                          : settled_image(x.d, w, a.width, a.height, [s, &png](XImage* i) {
                              if (!drive::exists(png)) return false;
                              for (int y = 0; y < 16 * s; ++y)
                                for (int x = 0; x < 320 * s; ++x)
                                  if (XGetPixel(i, x, y) != 0) return true;
                              return false;
                            });
    ASSERT_NE(img, nullptr);
    t.type("k");
    ASSERT_TRUE(t.wait_exit(10));
    EXPECT_TRUE(drive::exited_with(t.status(), 0)) << t.output();
    EXPECT_TRUE(drive::is_whole_picture(png, std::stof(length)));
    drive::Picture p;
    ASSERT_TRUE(drive::read_png(png, &p));
    int changed = 0, on_bar_row = 0, black = 0, white = 0, top = 0;
    for (int y = 0; y < 200 * s; ++y) {
      for (int x = 0; x < 320 * s; ++x) {
        const unsigned long px = XGetPixel(img.get(), x, y);
        if (same_colour(px, p.palette[std::size_t(p.at(x / s, y / s))])) continue;
        ++changed;
        on_bar_row += y / s == 100;
        black += same_colour(px, {0, 0, 0});
        white += same_colour(px, {255, 255, 255});
        top += y / s < 16;
      }
    }
    EXPECT_EQ(on_bar_row, 0);
    if (length == "0") {
      EXPECT_GT(top, 100) << "no note";
      EXPECT_EQ(changed, top) << "more than the note";
    } else {
      EXPECT_GT(black, 300 * s);
      EXPECT_GT(white, 300 * s);
    }
  }
}

std::string title(Display* d, Window w) {
  char* name = nullptr;
  std::string s;
  if (XFetchName(d, w, &name) && name) {
    s = name;
    XFree(name);
  }
  return s;
}

// The window's title once it holds `part` (true), or false when it never does.
bool wait_for_title(Display* d, Window w, const std::string& part, std::string* got) {
  for (const auto start = std::chrono::steady_clock::now(); !out_of_patience(start);) {
    *got = title(d, w);
    if (got->find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The pointer moved by xdotool, as a user's hand moves it.
void move_pointer(const std::string& display, Window w, int x, int y) {
  const std::string command = "DISPLAY=" + display + " xdotool mousemove" +
                              (w ? " --window " + std::to_string(w) : std::string()) + " " +
                              std::to_string(x) + " " + std::to_string(y);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(Window, TheProbeDescribesThePixelUnderThePointerInTheTitle) {
  TestDisplay x;
  ASSERT_TRUE(x.d) << "Xvfb did not start";
  Display* d = x.d;
  drive::Pty t(x.env());
  const Window w = answer_and_wait_for_window(d, t, "300\n");
  ASSERT_NE(w, 0u) << "no window titled potential";
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  const int s = a.width / 320;
  const std::string ordinary = "potential: potencial de uma barra carregada";
  std::string got;

  const float l = 300, x0 = bar_x0(319, l), y0 = bar_y0(199);
  const struct {
    int c, r;
    const char* place;
  } pixels[] = {{150, 80, "141 m along, 20 m off the bar"},
                {310, 100, "301 m along, 0 m off the bar"},
                {20, 150, "11 m along, 50 m off the bar"}};
  for (const auto& px : pixels) {
    move_pointer(x.server.display(), w, px.c * s + s / 2, px.r * s + s / 2);
    const std::string at = "x=" + std::to_string(px.c) + " y=" + std::to_string(px.r) + " | ";
    // Once the pixel is drawn its line has the values.
    ASSERT_TRUE(wait_for_title(d, w, "potential: " + at + px.place + " | V=", &got)) << got;
    const float v = potencial(float(px.c), float(199 - px.r), x0, y0, l);
    char want[64];
    std::snprintf(want, sizeof want, "| V=%.0f V, exact=", double(v));
    EXPECT_NE(got.find(want), std::string::npos) << got << " wants " << want;
    EXPECT_NE(got.find("| cor=" + std::to_string(drive::expected_cor(l, px.c, px.r))),
              std::string::npos)
        << got;
  }
  // Over the legend, and out of the window: the ordinary title again.
  move_pointer(x.server.display(), w, 100 * s, 220 * s);
  EXPECT_TRUE(wait_for_title(d, w, ordinary, &got)) << got;
  EXPECT_EQ(got, ordinary);
  move_pointer(x.server.display(), w, 150 * s, 80 * s);
  EXPECT_TRUE(wait_for_title(d, w, "x=150 y=80 |", &got)) << got;
  move_pointer(x.server.display(), 0, 0, 0);
  EXPECT_TRUE(wait_for_title(d, w, ordinary, &got)) << got;
  EXPECT_EQ(got, ordinary);

  t.type("k");
  ASSERT_TRUE(t.wait_exit(drive::kPatience));
  EXPECT_TRUE(drive::exited_with(t.status(), 0)) << t.output();
}

// The window's display going away during the drawing (the server ended, or
// the window killed, as xdotool windowkill does) is a window closed: the
// drawing stops, the picture is saved, the closing text comes, one line says
// what happened, and the status is 1.
TEST(Window, DisplayThatGoesAwayIsAClosedWindow) {
  for (const bool server_ends : {true, false}) {
    const char* how = server_ends ? "server ended" : "window killed";
    TestDisplay x;
    ASSERT_TRUE(x.d) << "Xvfb did not start";
    Display* d = x.d;
    const std::string png = drive::temp_path("display-gone.png");
    std::remove(png.c_str());
    drive::Pty t(x.env({"POTENTIAL_PNG=" + png}), 24, 80, false, drive::kEverySum);
    const Window w = answer_and_wait_for_window(d, t, "3000000\n");
    ASSERT_NE(w, 0u) << "no window titled potential";
    EXPECT_TRUE(t.still_running_after(0.5));
    if (server_ends) {
      x.close();
      x.server.kill_now();
    } else {
      const std::string kill_it =
          "DISPLAY=" + x.server.display() + " xdotool windowkill " + std::to_string(w);
      EXPECT_EQ(std::system(kill_it.c_str()), 0) << how;
      x.close();
    }
    ASSERT_TRUE(t.wait_exit(drive::kPatience)) << how << ": the drawing went on: " << t.output();
    EXPECT_TRUE(drive::exited_with(t.status(), 1)) << how << ": " << t.status() << t.output();
    EXPECT_NE(
        t.output().find("potential: the window closed: the connection to its display was lost"),
        std::string::npos)
        << how << ": " << t.output();
    EXPECT_NE(t.output().find("Criado por Telvisco "), std::string::npos) << how;
    EXPECT_TRUE(drive::same_modes(t.modes(), t.initial())) << how;
    drive::Picture p;
    EXPECT_TRUE(drive::read_png(png, &p)) << how << ": the picture was not saved";
  }
}

}  // namespace
