/*
 * Pointer moves and frame ticks go through one policy under one mutex. When a pixel is due, a flag
 * wakes the worker, which describes the policy's current pixel with the mutex released and leaves
 * the text in a single slot for the next tick. Requests are not queued: several moves before the
 * worker wakes give one description, of the last pixel.
 */
#include "probe.hpp"

#include <system_error>
#include <utility>

#include "terminal.hpp"

namespace cg {

// ---- The policy ------------------------------------------------------------------

void ProbePolicy::asked(Clock::time_point now) {
  asked_at_ = now;
  asked_changes_ = changes_;
}

bool ProbePolicy::moved(int x, int y, Clock::time_point now) {
  // Every place off the picture becomes (-1, -1), so going from (-5, 3) to (7, -2) is no move.
  if (x < 0 || y < 0) x = y = -1;
  if (x == x_ && y == y_) return false;
  x_ = x;
  y_ = y;
  if (x >= 0) asked(now);
  return true;
}

bool ProbePolicy::frame(std::uint64_t changes, bool waiting, Clock::time_point now) {
  // Stored before asked() copies it, or the next frame would take the same change for a new one.
  changes_ = changes;
  if (x_ < 0 || waiting || changes == asked_changes_ || now - asked_at_ < kAgain) return false;
  asked(now);
  return true;
}

// ---- The probe's thread ----------------------------------------------------------

Probe::Probe(std::function<std::string(int x, int y)> describe,
             std::function<Clock::time_point()> now)
    : describe_(std::move(describe)), now_(std::move(now)) {}

Probe::~Probe() {
  if (!thread_.joinable()) return;
  {
    // Set under the mutex, so that the worker cannot miss it between its test and its sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  asked_.notify_one();
  thread_.join();
}

void Probe::hover(int x, int y) {
  if (!describe_) return;
  std::lock_guard lock(mutex_);
  if (!policy_.moved(x, y, now_())) return;
  if (!policy_.on_picture()) {
    pending_ = false;
    line_ = "";
    return;
  }
  ask();
}

std::optional<std::string> Probe::tick(std::uint64_t screen_changes) {
  if (!describe_) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (policy_.frame(screen_changes, pending_, now_())) ask();
  std::optional<std::string> line;
  // The swap empties the slot, so a line is handed out once.
  line.swap(line_);
  return line;
}

void Probe::ask() {
  if (no_thread_) return;
  pending_ = true;
  if (!thread_.joinable()) {
    try {
      const terminal::SignalsBlocked blocked;  // in the probe's thread
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      no_thread_ = true;  // no thread: no probe, and nothing else changes
      pending_ = false;
      return;
    }
  }
  asked_.notify_one();
}

void Probe::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [this] { return pending_ || stop_; });
    if (stop_) return;
    // Cleared before describing, so that a move made meanwhile sets it again and the loop goes
    // round without sleeping.
    pending_ = false;
    const int x = policy_.x(), y = policy_.y();
    lock.unlock();
    std::string line = describe_(x, y);
    lock.lock();
    // Unless the pointer has left meanwhile: a line about a pixel it has
    // just passed names that pixel, and the newer one follows.
    if (policy_.on_picture()) line_ = std::move(line);
  }
}

}  // namespace cg
