// The probe: the line that describes the pixel under the pointer, made on a
// thread of its own so that neither the drawing nor a view's handling of
// keys ever waits for it (describing a pixel may take milliseconds for a
// long bar). A view tells it where the pointer is and takes the newest line.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace cg {

class Probe {
 public:
  // describe gives the line for screen pixel (x, y); empty: the probe shows
  // nothing. No thread is started until the pointer first rests somewhere.
  explicit Probe(std::function<std::string(int x, int y)> describe);
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // The pointer rests on screen pixel (x, y); again with the same pixel, the
  // line is made afresh (the pixel may have been drawn since).
  void point(int x, int y);
  // The pointer has left the picture.
  void leave();
  // The newest line when it changed since the last call: the description,
  // or "" once the pointer has left (the view's ordinary title again).
  std::optional<std::string> take();

 private:
  void run(std::stop_token stop);

  std::function<std::string(int x, int y)> describe_;
  std::mutex mutex_;
  std::condition_variable_any asked_;
  bool pending_ = false;             // a pixel waits to be described
  int x_ = -1, y_ = -1;              // the pointer's pixel, -1 when off the picture
  std::optional<std::string> line_;  // made and not yet taken
  std::jthread thread_;
};

}  // namespace cg
