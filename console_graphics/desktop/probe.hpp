// The desktop's probe: the line that describes the pixel under the pointer,
// made on a thread of its own so that neither the drawing nor a view's
// handling of keys ever waits for it (describing a pixel may take
// milliseconds for a long bar). The policy (platform.hpp) is kept here
// once, for every desktop view: a view reports where the pointer is and,
// each frame, shows the newest line it is given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform.hpp"

namespace cg {

class Probe {
 public:
  // A pixel the pointer has come to is described at once; while it rests
  // there and the screen changes (the pixel may have been drawn since), it
  // is described again at most this often.
  static constexpr std::chrono::milliseconds kAgain = kProbeAgain;

  // describe gives the line for screen pixel (x, y), from the probe's own
  // thread; empty: the probe shows nothing. No thread is started until the
  // pointer first comes onto the picture.
  explicit Probe(std::function<std::string(int x, int y)> describe);
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // The pointer is over screen pixel (x, y), or off the picture (x < 0).
  // From any thread.
  void hover(int x, int y);

  // Called by the view once a frame, with the screen's count of changes:
  // the newest line when it changed since the last call (the description,
  // or "" once the pointer has left: the view's ordinary title again).
  std::optional<std::string> tick(std::uint64_t screen_changes);

 private:
  void ask();  // with mutex_ held
  void run();

  const std::function<std::string(int x, int y)> describe_;
  std::mutex mutex_;
  std::condition_variable asked_;
  bool pending_ = false;    // a pixel waits to be described
  bool stop_ = false;       // the probe is going away
  bool no_thread_ = false;  // none would start: the probe shows nothing
  int x_ = -1, y_ = -1;     // the pointer's pixel, -1 when off the picture
  std::chrono::steady_clock::time_point asked_at_;
  std::uint64_t changes_ = 0;        // the screen's count at the last tick
  std::uint64_t asked_changes_ = 0;  // ... when the pixel was last asked about
  std::optional<std::string> line_;  // made and not yet taken
  std::thread thread_;
};

}  // namespace cg
