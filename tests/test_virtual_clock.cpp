/*
 * Moves a virtual clock by hand and checks which timed events each step delivers. One call of
 * elapse is one poll: it advances the time, then hands over the events now due, key bytes to the
 * key table and the others to their handlers, or ends by throwing. The release of a key pressed in
 * the same poll is held back to the next one, so what a poll leaves pending matters to the calls
 * after it.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <tuple>

#include "backends/timeline/virtual_clock.h"
#include "core/control.h"
#include "platform/quit_signal.h"

namespace varko {
namespace {

using Kind = TimedEvent::Kind;

// A virtual clock and the key table it fills.
struct ClockWithKeys : ::testing::Test {
  ClockWithKeys() {
    keys.keyboard_install();
    clock.set_keys(keys);
  }
  // Queues one raw keyboard byte, for sequences that press, release and tap do not build.
  void add_byte(double time, uint8_t byte) { clock.add_event({time, Kind::kKeyByte, byte, {}}); }

  // Declared before the clock, which is given this table, so that it is destroyed after it.
  KeyboardState keys;
  VirtualClock clock;
};

TEST_F(ClockWithKeys, EventsReachTheTableWhenTheClockPassesThem) {
  clock.press(0.10, scan::kUp);
  clock.press(0.05, scan::kLeft);  // added late, still delivered first
  clock.elapse(0.04);
  EXPECT_EQ(keys.key_held(scan::kLeft), 0);
  // 0.04 + 0.01 reaches 0.05 exactly, and an event is due at its own time, not only after it.
  clock.elapse(0.01);
  EXPECT_EQ(keys.key_held(scan::kLeft), 1);
  EXPECT_EQ(keys.key_held(scan::kUp), 0);
  clock.elapse(0.05);
  EXPECT_EQ(keys.key_held(scan::kUp), 1);
  EXPECT_FALSE(clock.events_pending());
  EXPECT_EQ(clock.elapse_calls(), 3u);
  EXPECT_NEAR(clock.now(), 0.10, 1e-12);
}

TEST_F(ClockWithKeys, ATapWithinOnePollCountsOnce) {
  clock.tap(0.0, scan::kEnter);
  clock.elapse(0.2);  // press and release in one batch
  // Had the release gone in as well, code that looks at the table only between polls would find
  // the key up.
  EXPECT_EQ(keys.key_held(scan::kEnter), 1);
  EXPECT_EQ(keys.key_once(scan::kEnter), 1);
  EXPECT_EQ(keys.key_once(scan::kEnter), 0);
  EXPECT_TRUE(clock.events_pending());
  // A step of zero length is still a poll and lets the held-back release through.
  clock.elapse(0.0);
  EXPECT_EQ(keys.key_held(scan::kEnter), 0);
  EXPECT_FALSE(clock.events_pending());
}

TEST_F(ClockWithKeys, TwoTapsWithinOnePollCountTwice) {
  // Bytes of the key after a held-back release wait with it, in order.
  clock.tap(0.0, scan::kDown);
  clock.tap(0.06, scan::kDown);
  clock.press(0.07, scan::kA);
  clock.elapse(1.0);
  EXPECT_EQ(keys.key_once(scan::kDown), 1);
  EXPECT_EQ(keys.key_held(scan::kA), 1);  // other keys are not held up
  // This poll brings the first release and the second press; the second release is now held back
  // in its turn, until the poll after.
  clock.elapse(0.0);
  EXPECT_EQ(keys.key_once(scan::kDown), 1);
  EXPECT_EQ(keys.key_held(scan::kDown), 1);
  clock.elapse(0.0);
  EXPECT_EQ(keys.key_held(scan::kDown), 0);
  EXPECT_EQ(keys.key_once(scan::kDown), 0);
}

TEST_F(ClockWithKeys, AReleaseOfAnEarlierPressIsNotHeldBack) {
  clock.press(0.0, scan::kEnd);
  clock.release(0.05, scan::kEnd);
  clock.press(0.05, scan::kSpace);
  clock.elapse(0.01);
  EXPECT_EQ(keys.key_held(scan::kEnd), 1);
  // The press went in with the poll before, so its release needs no delay and arrives together
  // with Space.
  clock.elapse(0.05);
  EXPECT_EQ(keys.key_held(scan::kEnd), 0);
  EXPECT_EQ(keys.key_held(scan::kSpace), 1);
}

TEST_F(ClockWithKeys, PrefixBytesPassThrough) {
  // The separate Up arrow: E0 48, then E0 C8, all before one poll.
  for (uint8_t byte : {0xE0, 0x48, 0xE0, 0xC8}) add_byte(0.0, byte);
  clock.elapse(0.01);
  EXPECT_EQ(keys.key_once(scan::kUp), 1);
  // E0 without its top bit is 96, the entry that would change if the prefix were stored as a key
  // of its own.
  EXPECT_EQ(keys.entry(96), 0);
  clock.elapse(0.01);
  EXPECT_EQ(keys.key_held(scan::kUp), 0);
  EXPECT_FALSE(clock.events_pending());
}

TEST_F(ClockWithKeys, QuitEndsAtItsTimeAfterWhatCameBefore) {
  std::vector<std::string> shots;
  clock.set_screenshot_handler([&](const std::string& path) { shots.push_back(path); });
  clock.press(0.4, scan::kW);
  clock.add_event({0.5, Kind::kScreenshot, 0, "before.png"});
  clock.add_event({0.5, Kind::kQuit, 0, {}});
  clock.add_event({0.5, Kind::kScreenshot, 0, "after.png"});
  clock.press(0.6, scan::kX);
  clock.elapse(0.45);
  EXPECT_EQ(keys.key_held(scan::kW), 1);
  // The poll runs to 0.95 and so covers everything queued. Events of the same time keep the order
  // they were added in: the first screenshot is taken, the quit throws, and the second screenshot
  // and the press at 0.6 are dropped.
  EXPECT_THROW(clock.elapse(0.5), QuitRequested);
  EXPECT_EQ(shots, std::vector<std::string>{"before.png"});
  EXPECT_FALSE(clock.events_pending());
  EXPECT_EQ(keys.key_held(scan::kX), 0);
}

TEST_F(ClockWithKeys, EndTimeWaitsForPendingEvents) {
  clock.set_end_time(1.0);
  clock.tap(0.99, scan::kTab);
  clock.elapse(1.05);  // past the end, but the tap's release is held back
  EXPECT_EQ(keys.key_once(scan::kTab), 1);
  EXPECT_THROW(clock.elapse(0.0), QuitRequested);  // the release, then nothing is left
  EXPECT_EQ(keys.key_held(scan::kTab), 0);
}

TEST(VirtualClock, EndTimeWithNothingPending) {
  VirtualClock clock;
  clock.set_end_time(0.5);
  // 0.49 is still short of the end; the next step reaches 0.5 exactly, and that is enough to quit.
  EXPECT_NO_THROW(clock.elapse(0.49));
  EXPECT_THROW(clock.elapse(0.01), QuitRequested);
}

TEST_F(ClockWithKeys, ScreenshotsSeeTheKeysOfTheirMoment) {
  std::vector<int> held_at_shot;
  clock.set_screenshot_handler([&](const std::string&) { held_at_shot.push_back(keys.key_held(scan::kM)); });
  clock.press(0.1, scan::kM);
  clock.add_event({0.1, Kind::kScreenshot, 0, "a.png"});
  clock.release(0.2, scan::kM);
  clock.add_event({0.2, Kind::kScreenshot, 0, "b.png"});
  // Press and release fall into separate polls, so nothing is held back. The first poll runs to
  // 0.15, the second to 0.30, yet each picture sees the keys as they were at its own place among
  // the events.
  clock.elapse(0.15);
  clock.elapse(0.15);
  EXPECT_EQ(held_at_shot, (std::vector<int>{1, 0}));
}

TEST_F(ClockWithKeys, AFailingHandlerLosesNoEvents) {
  int calls = 0;
  clock.set_screenshot_handler([&](const std::string&) {
    if (++calls == 1) throw std::runtime_error("disk full");
  });
  clock.add_event({0.1, Kind::kScreenshot, 0, "a.png"});
  clock.press(0.1, scan::kP);
  EXPECT_THROW(clock.elapse(0.2), std::runtime_error);
  EXPECT_TRUE(clock.events_pending());
  // The screenshot whose handler threw counts as delivered and is not tried again, which is why
  // calls stays at 1; the key press queued behind it arrives now.
  clock.elapse(0.0);
  EXPECT_EQ(keys.key_held(scan::kP), 1);
  EXPECT_EQ(calls, 1);
}

TEST_F(ClockWithKeys, KeyObserverSeesThePollsAroundEachByte) {
  std::vector<std::tuple<double, double, int>> seen;
  clock.set_key_observer([&](double previous, double now, uint8_t byte) { seen.emplace_back(previous, now, byte); });
  clock.elapse(0.25);
  clock.press(0.3, scan::kS);
  // The observer is told the clock before and after the poll, 0.25 and 0.5, not the 0.3 at which
  // the key was queued.
  clock.elapse(0.25);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_DOUBLE_EQ(std::get<0>(seen[0]), 0.25);
  EXPECT_DOUBLE_EQ(std::get<1>(seen[0]), 0.5);
  EXPECT_EQ(std::get<2>(seen[0]), scan::kS);
}

// A recording knows the title only by its poll, so a screenshot of that
// poll shows its screen wherever in the poll the title fell.
TEST_F(ClockWithKeys, AReturnToTheTitleBreaksOffAtItsPollAndLaterKeysWaitForTheNext) {
  std::vector<std::pair<double, double>> told;
  std::vector<std::string> shots;
  clock.set_title_observer([&](double previous, double now) { told.emplace_back(previous, now); });
  clock.set_screenshot_handler([&](const std::string& path) { shots.push_back(path); });
  clock.press(0.30, scan::kA);
  clock.add_event({0.35, Kind::kBackToTitle, 0, {}});
  clock.press(0.40, scan::kS);
  clock.add_event({0.45, Kind::kScreenshot, 0, "battle.png"});
  clock.elapse(0.25);
  // Unlike a quit, breaking off keeps the later key events queued: the press at 0.40 is due in
  // this poll but goes in with the next one.
  EXPECT_THROW(clock.elapse(0.25), BrokenOff);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_DOUBLE_EQ(told[0].first, 0.25);
  EXPECT_DOUBLE_EQ(told[0].second, 0.5);
  // What came before it is in; the keys after it, at the title's first poll;
  // the screenshot after it, of this poll.
  EXPECT_EQ(keys.key_held(scan::kA), 1);
  EXPECT_EQ(keys.key_held(scan::kS), 0);
  EXPECT_EQ(shots, std::vector<std::string>{"battle.png"});
  clock.elapse(0.0);
  EXPECT_EQ(keys.key_held(scan::kS), 1);
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(shots.size(), 1u);
}

TEST(VirtualClock, SeededTimeOfDayMovesWithTheVirtualClock) {
  VirtualClock clock;
  clock.set_seed(100.0f);
  EXPECT_FLOAT_EQ(clock.time_of_day(), 100.0f);
  clock.elapse(2.5);
  EXPECT_FLOAT_EQ(clock.time_of_day(), 102.5f);

  VirtualClock late;
  late.set_seed(86399.0f);
  late.elapse(2.0);
  EXPECT_FLOAT_EQ(late.time_of_day(), 1.0f);  // past midnight

  VirtualClock unseeded;
  const float now = unseeded.time_of_day();
  // Without a seed no exact value can be expected, only that it lies within the 86400 seconds of a
  // day.
  EXPECT_GE(now, 0.0f);
  EXPECT_LT(now, 86400.0f);
}

TEST(VirtualClock, QuitSignalEndsAtTheNextElapse) {
  VirtualClock clock;
  // Has to come before the raise: by default SIGTERM would end the test program.
  install_quit_signals();
  std::raise(SIGTERM);
  EXPECT_THROW(clock.elapse(0.01), QuitRequested);
  // The request outlives the clock's throw; once it is cleared, elapse runs normally again.
  clear_quit_signal();
  EXPECT_NO_THROW(clock.elapse(0.01));
}

}  // namespace
}  // namespace varko
