// The probe's policy, which every view follows: a pixel the pointer comes
// to is described at once, again while the pointer rests there only when
// the screen has changed and not more often than Probe::kAgain, and never
// when the program gave no description.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "probe.hpp"

namespace {

using namespace std::chrono_literals;

// The line the probe hands the view, waiting for it up to five seconds.
std::optional<std::string> next_line(cg::Probe& probe, std::uint64_t changes) {
  for (int i = 0; i < 500; ++i) {
    if (auto line = probe.tick(changes)) return line;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(ProbePolicy, DescribesAgainOnlyWhenTheScreenChangedAndNotTooOften) {
  std::atomic<int> asked{0};
  cg::Probe probe([&](int x, int y) {
    ++asked;
    return std::to_string(x) + "," + std::to_string(y) + " #" + std::to_string(asked.load());
  });
  EXPECT_EQ(probe.tick(1), std::nullopt);  // as a view does, a frame
  probe.hover(5, 7);
  EXPECT_EQ(next_line(probe, 1), "5,7 #1");
  probe.hover(5, 7);  // the same pixel: nothing new
  std::this_thread::sleep_for(cg::Probe::kAgain + 100ms);
  EXPECT_EQ(probe.tick(1), std::nullopt);
  std::this_thread::sleep_for(cg::Probe::kAgain / 2);
  EXPECT_EQ(asked, 1) << "described again with the screen unchanged";
  // The screen has changed, long enough after: again, and then not again
  // at once for the next change.
  EXPECT_EQ(next_line(probe, 2), "5,7 #2");
  EXPECT_EQ(probe.tick(3), std::nullopt);
  std::this_thread::sleep_for(cg::Probe::kAgain / 2);
  EXPECT_EQ(asked, 2) << "described again sooner than " << cg::Probe::kAgain.count() << " ms";
  // Another pixel at once; off the picture, the view's own title again.
  probe.hover(6, 7);
  EXPECT_EQ(next_line(probe, 3), "6,7 #3");
  probe.hover(-1, -1);
  EXPECT_EQ(probe.tick(3), "");
  EXPECT_EQ(probe.tick(3), std::nullopt);
}

TEST(ProbePolicy, NoDescriptionNoLine) {
  cg::Probe probe({});
  probe.hover(5, 7);
  probe.hover(-1, -1);
  EXPECT_EQ(probe.tick(1), std::nullopt);
}

}  // namespace
