// The probe's policy, which every view follows: a pixel the pointer comes
// to is described at once, again while the pointer rests there only when
// the screen has changed and not more often than kAgain, and never when the
// program gave no description. The policy runs on the times it is told, and
// the probe on a clock the test sets, so that no case depends on how fast
// the machine runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "probe.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = cg::ProbePolicy::Clock;
constexpr auto kAgain = cg::ProbePolicy::kAgain;

struct Step {
  const char* what;
  bool hover;  // the pointer moves to (x, y); else a frame
  int x = 0, y = 0;
  std::uint64_t changes = 0;  // the frame's count of the screen's changes
  bool waiting = false;       // a description asked for has not begun
  std::chrono::milliseconds at{};
  bool asks = false;  // whether the pixel is to be described now
};

TEST(ProbePolicy, DescribesAtOnceThenAgainOnlyWhenTheScreenChangedAndNotTooOften) {
  const Step steps[] = {
      {"a frame with the pointer off the picture", false, 0, 0, 1, false, 0ms, false},
      {"the pointer comes to a pixel", true, 5, 7, 0, false, 0ms, true},
      {"the same pixel again", true, 5, 7, 0, false, 10ms, false},
      {"the screen unchanged, long after", false, 0, 0, 1, false, 10 * kAgain, false},
      {"another pixel, long after", true, 6, 7, 0, false, 20 * kAgain, true},
      {"changed, sooner than kAgain after", false, 0, 0, 2, false, 21 * kAgain - 1ms, false},
      {"... kAgain after, a description still waiting", false, 0, 0, 2, true, 21 * kAgain, false},
      {"... kAgain after, none waiting", false, 0, 0, 2, false, 21 * kAgain, true},
      {"unchanged since then", false, 0, 0, 2, false, 30 * kAgain, false},
      {"changed once more, long after", false, 0, 0, 3, false, 31 * kAgain, true},
      {"another pixel at once", true, 7, 7, 0, false, 31 * kAgain + 1ms, true},
      {"off the picture: it has left", true, -1, 5, 0, false, 32 * kAgain, false},
      {"a frame with a change while it is off", false, 0, 0, 9, false, 40 * kAgain, false},
      {"back on a pixel", true, 7, 7, 0, false, 40 * kAgain, true},
  };
  cg::ProbePolicy policy;
  const Clock::time_point start{};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const bool asks = s.hover ? policy.moved(s.x, s.y, start + s.at) && policy.on_picture()
                              : policy.frame(s.changes, s.waiting, start + s.at);
    EXPECT_EQ(asks, s.asks);
    if (s.hover) {
      EXPECT_EQ(policy.on_picture(), s.x >= 0);
    }
  }
  EXPECT_EQ(policy.x(), 7);
  EXPECT_EQ(policy.y(), 7);
}

TEST(ProbePolicy, LeavingThePictureIsAMove) {
  cg::ProbePolicy policy;
  EXPECT_FALSE(policy.moved(-1, -1, {})) << "it was off the picture already";
  EXPECT_TRUE(policy.moved(3, 4, {}));
  EXPECT_TRUE(policy.moved(3, -2, {}));
  EXPECT_FALSE(policy.on_picture());
  EXPECT_FALSE(policy.moved(-5, 0, {})) << "off the picture is one place";
}

// The probe's clock, set by the test.
struct TestClock {
  std::atomic<Clock::rep> ticks{0};
  Clock::time_point now() const { return Clock::time_point(Clock::duration(ticks.load())); }
  void advance(Clock::duration d) { ticks += d.count(); }
};

// The line the probe hands the view once its thread has made it.
std::optional<std::string> next_line(cg::Probe& probe, std::uint64_t changes) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;  // only when it never comes
  while (std::chrono::steady_clock::now() < give_up) {
    if (auto line = probe.tick(changes)) return line;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

TEST(ProbePolicy, TheProbesThreadMakesTheLinesThePolicyAsksFor) {
  TestClock clock;
  std::atomic<int> asked{0};
  const std::thread::id test_thread = std::this_thread::get_id();
  std::atomic<bool> on_test_thread{false};
  cg::Probe probe(
      [&](int x, int y) {
        on_test_thread = on_test_thread || std::this_thread::get_id() == test_thread;
        return std::to_string(x) + "," + std::to_string(y) + " #" + std::to_string(++asked);
      },
      [&] { return clock.now(); });
  EXPECT_EQ(probe.tick(1), std::nullopt);  // as a view does, a frame
  probe.hover(5, 7);
  EXPECT_EQ(next_line(probe, 1), "5,7 #1");
  EXPECT_FALSE(on_test_thread) << "described on the view's thread";
  // The screen changed, and the time has come: described again.
  clock.advance(cg::Probe::kAgain);
  EXPECT_EQ(next_line(probe, 2), "5,7 #2");
  probe.hover(6, 7);
  EXPECT_EQ(next_line(probe, 2), "6,7 #3");
  // Off the picture the view's own title comes back at once, and then
  // nothing more.
  probe.hover(-1, -1);
  EXPECT_EQ(probe.tick(2), "");
  EXPECT_EQ(probe.tick(2), std::nullopt);
}

TEST(ProbePolicy, NoDescriptionNoLine) {
  cg::Probe probe({});
  probe.hover(5, 7);
  probe.hover(-1, -1);
  EXPECT_EQ(probe.tick(1), std::nullopt);
}

}  // namespace
