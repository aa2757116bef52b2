#include "probe.hpp"

#include <system_error>
#include <utility>

namespace cg {

Probe::Probe(std::function<std::string(int x, int y)> describe) : describe_(std::move(describe)) {}

Probe::~Probe() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void Probe::point(int x, int y) {
  if (!describe_) return;
  std::lock_guard lock(mutex_);
  x_ = x;
  y_ = y;
  pending_ = true;
  if (!thread_.joinable()) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    } catch (const std::system_error&) {
      describe_ = nullptr;  // no thread: no probe, and nothing else changes
      return;
    }
  }
  asked_.notify_one();
}

void Probe::leave() {
  std::lock_guard lock(mutex_);
  if (x_ < 0 && !pending_) return;
  x_ = y_ = -1;
  pending_ = false;
  line_ = "";
}

std::optional<std::string> Probe::take() {
  std::lock_guard lock(mutex_);
  std::optional<std::string> line;
  line.swap(line_);
  return line;
}

void Probe::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (asked_.wait(lock, stop, [this] { return pending_; })) {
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
