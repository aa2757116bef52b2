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

// The policy alone: when the pixel under the pointer is to be described. It
// has no thread and no clock of its own; every call is told the time.
class ProbePolicy {
 public:
  using Clock = std::chrono::steady_clock;
  // While the pointer rests on a pixel, it is described again at most this often.
  static constexpr std::chrono::milliseconds kAgain = kProbeAgain;

  // The pointer is over screen pixel (x, y), or off the picture (x < 0).
  // True when it has come to another pixel (or left the picture).
  bool moved(int x, int y, Clock::time_point now);
  // A frame, with the screen's count of changes; `waiting` while a
  // description asked for has not been begun. True when the pixel is to be
  // described again now: the screen has changed since it was last asked
  // about, that was at least kAgain ago, and no description waits.
  bool frame(std::uint64_t changes, bool waiting, Clock::time_point now);

  bool on_picture() const { return x_ >= 0; }
  int x() const { return x_; }
  int y() const { return y_; }

 private:
  void asked(Clock::time_point now);
  int x_ = -1, y_ = -1;  // the pointer's pixel, -1 when off the picture
  Clock::time_point asked_at_;
  std::uint64_t changes_ = 0;        // the screen's count at the last frame
  std::uint64_t asked_changes_ = 0;  // ... when the pixel was last asked about
};

class Probe {
 public:
  using Clock = ProbePolicy::Clock;
  static constexpr std::chrono::milliseconds kAgain = ProbePolicy::kAgain;

  // describe gives the line for screen pixel (x, y), from the probe's own
  // thread; empty: the probe shows nothing. No thread is started until the
  // pointer first comes onto the picture. now is the probe's clock.
  explicit Probe(std::function<std::string(int x, int y)> describe,
                 std::function<Clock::time_point()> now = Clock::now);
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
  const std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::condition_variable asked_;
  ProbePolicy policy_;
  bool pending_ = false;             // a pixel waits to be described
  bool stop_ = false;                // the probe is going away
  bool no_thread_ = false;           // none would start: the probe shows nothing
  std::optional<std::string> line_;  // made and not yet taken
  std::thread thread_;
};

}  // namespace cg
