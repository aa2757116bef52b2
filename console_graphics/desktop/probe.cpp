#include "probe.hpp"

#include <system_error>
#include <utility>

#include "terminal.hpp"

namespace cg {

Probe::Probe(std::function<std::string(int x, int y)> describe) : describe_(std::move(describe)) {}

Probe::~Probe() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  asked_.notify_one();
  thread_.join();
}

void Probe::hover(int x, int y) {
  if (!describe_) return;
  if (x < 0 || y < 0) x = y = -1;
  std::lock_guard lock(mutex_);
  if (x == x_ && y == y_) return;
  x_ = x;
  y_ = y;
  if (x < 0) {
    pending_ = false;
    line_ = "";
    return;
  }
  ask();
}

std::optional<std::string> Probe::tick(std::uint64_t screen_changes) {
  if (!describe_) return std::nullopt;
  std::lock_guard lock(mutex_);
  changes_ = screen_changes;
  if (x_ >= 0 && !pending_ && screen_changes != asked_changes_ &&
      std::chrono::steady_clock::now() - asked_at_ >= kAgain)
    ask();
  std::optional<std::string> line;
  line.swap(line_);
  return line;
}

void Probe::ask() {
  if (no_thread_) return;
  pending_ = true;
  asked_at_ = std::chrono::steady_clock::now();
  asked_changes_ = changes_;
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
    pending_ = false;
    const int x = x_, y = y_;
    lock.unlock();
    std::string line = describe_(x, y);
    lock.lock();
    // Unless the pointer has left meanwhile: a line about a pixel it has
    // just passed names that pixel, and the newer one follows.
    if (x_ >= 0) line_ = std::move(line);
  }
}

}  // namespace cg
