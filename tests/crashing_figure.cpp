// A figure module that fails as a library under the real one may: it leaves
// a last word on standard error, as GLib's g_error does when no thread can
// be had, and ends its process by SIGTRAP. The figure test puts it beside a
// copy of the program, which must come through it.
#include <csignal>
#include <cstdio>
#include <string>

namespace figure {
struct Data;
struct Request;
}  // namespace figure

extern "C" __attribute__((visibility("default"))) void potential_draw_figure(const figure::Data*,
                                                                             const figure::Request*,
                                                                             std::string*,
                                                                             std::string*) {
  std::fputs(
      "(process:1): GLib-ERROR **: creating thread '[pango] FcInit': Error creating thread: "
      "Resource temporarily unavailable\n",
      stderr);
  std::raise(SIGTRAP);
}
