// The key table: make and break codes, the once-per-press report, the
// handler's install and remove, prefix bytes and the atomic report.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/keyboard.h"

namespace varko {
namespace {

uint8_t make(int scan) { return static_cast<uint8_t>(scan); }
uint8_t brk(int scan) { return static_cast<uint8_t>(scan | 0x80); }

struct InstalledKeys : ::testing::Test {
  InstalledKeys() { keys.keyboard_install(); }
  KeyboardState keys;
};

// One step of a sequence on one key: a byte fed, or a query with its answer,
// and the entry expected afterwards.
struct Step {
  enum Op { kPress, kRelease, kOnce, kHeld } op;
  int answer;  // for kOnce and kHeld
  int entry;
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

TEST_F(InstalledKeys, TransitionsFollowTheTable) {
  using S = Step;
  const std::vector<Sequence> sequences = {
      {"press, report once, release",
       {{S::kPress, 0, 1},
        {S::kOnce, 1, 3},
        {S::kOnce, 0, 3},
        {S::kHeld, 1, 3},
        {S::kRelease, 0, 0},
        {S::kHeld, 0, 0},
        {S::kOnce, 0, 0}}},
      {"auto-repeat keeps 1 and 3",
       {{S::kPress, 0, 1},
        {S::kPress, 0, 1},
        {S::kPress, 0, 1},
        {S::kOnce, 1, 3},
        {S::kPress, 0, 3},
        {S::kPress, 0, 3},
        {S::kOnce, 0, 3},
        {S::kHeld, 1, 3},
        {S::kRelease, 0, 0}}},
      {"tap between queries is never reported", {{S::kPress, 0, 1}, {S::kRelease, 0, 0}, {S::kOnce, 0, 0}}},
      {"held does not consume the press", {{S::kPress, 0, 1}, {S::kHeld, 1, 1}, {S::kHeld, 1, 1}, {S::kOnce, 1, 3}}},
      {"release then press again reports anew",
       {{S::kPress, 0, 1}, {S::kOnce, 1, 3}, {S::kRelease, 0, 0}, {S::kPress, 0, 1}, {S::kOnce, 1, 3}}},
      {"release of a key that is up", {{S::kRelease, 0, 0}, {S::kHeld, 0, 0}}},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    KeyboardState k;
    k.keyboard_install();
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = sequence.steps[i];
      switch (step.op) {
        case Step::kPress: k.feed_scan_byte(make(scan::kEnter)); break;
        case Step::kRelease: k.feed_scan_byte(brk(scan::kEnter)); break;
        case Step::kOnce: EXPECT_EQ(k.key_once(scan::kEnter), step.answer); break;
        case Step::kHeld: EXPECT_EQ(k.key_held(scan::kEnter), step.answer); break;
      }
      EXPECT_EQ(k.entry(scan::kEnter), step.entry);
    }
  }
}

TEST_F(InstalledKeys, TwoKeysReportTheirOwnPresses) {
  keys.feed_scan_byte(make(scan::kW));
  keys.feed_scan_byte(make(scan::kUp));
  EXPECT_EQ(keys.key_once(scan::kUp), 1);
  EXPECT_EQ(keys.key_once(scan::kW), 1);
  EXPECT_EQ(keys.key_once(scan::kW), 0);
  EXPECT_EQ(keys.key_held(scan::kW), 1);
  EXPECT_EQ(keys.key_held(scan::kUp), 1);
  keys.feed_scan_byte(brk(scan::kW));
  EXPECT_EQ(keys.key_held(scan::kW), 0);
  EXPECT_EQ(keys.key_held(scan::kUp), 1);
  for (int code = 0; code < 128; ++code) {
    if (code != scan::kUp) {
      EXPECT_EQ(keys.entry(code), 0) << code;
    }
  }
}

TEST(Keyboard, PressBeforeInstallGoesToTheSystem) {
  KeyboardState keys;
  std::vector<uint8_t> system;
  keys.set_system_handler([&](uint8_t byte) { system.push_back(byte); });
  keys.feed_scan_byte(make(scan::kUp));
  EXPECT_EQ(system, std::vector<uint8_t>{make(scan::kUp)});
  keys.keyboard_install();
  EXPECT_EQ(keys.entry(scan::kUp), 0);
  EXPECT_EQ(keys.key_held(scan::kUp), 0);
  EXPECT_EQ(keys.key_once(scan::kUp), 0);
  // The next make code (an auto-repeat of the same press) lands.
  keys.feed_scan_byte(make(scan::kUp));
  EXPECT_EQ(keys.key_once(scan::kUp), 1);
  EXPECT_EQ(system.size(), 1u);
}

TEST(Keyboard, InstallAndRemoveAreIdempotent) {
  KeyboardState keys;
  std::vector<uint8_t> first, second;
  keys.set_system_handler([&](uint8_t byte) { first.push_back(byte); });
  keys.keyboard_install();
  // Someone else hooks in while the game holds the keyboard; a second install
  // must not take that for the system's handler.
  keys.set_system_handler([&](uint8_t byte) { second.push_back(byte); });
  keys.keyboard_install();
  EXPECT_TRUE(keys.installed());
  keys.feed_scan_byte(make(scan::kA));
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(keys.entry(scan::kA), 1);

  keys.keyboard_remove();
  keys.keyboard_remove();
  EXPECT_FALSE(keys.installed());
  keys.feed_scan_byte(brk(scan::kA));
  EXPECT_EQ(first, std::vector<uint8_t>{brk(scan::kA)});
  EXPECT_TRUE(second.empty());
  // Neither install nor remove clears the table; bytes the system took did
  // not reach it.
  EXPECT_EQ(keys.entry(scan::kA), 1);
  keys.keyboard_install();
  EXPECT_EQ(keys.key_once(scan::kA), 1);
}

TEST_F(InstalledKeys, PrefixBytesOnlyClearTheirOwnEntries) {
  keys.feed_scan_byte(make(96));
  keys.feed_scan_byte(make(97));
  // The separate Up arrow: E0 48, then E0 C8.
  keys.feed_scan_byte(0xE0);
  EXPECT_EQ(keys.entry(96), 0);
  EXPECT_EQ(keys.entry(97), 1);
  keys.feed_scan_byte(make(scan::kUp));
  EXPECT_EQ(keys.entry(scan::kUp), 1);
  EXPECT_EQ(keys.key_once(scan::kUp), 1);
  keys.feed_scan_byte(0xE0);
  keys.feed_scan_byte(brk(scan::kUp));
  EXPECT_EQ(keys.entry(scan::kUp), 0);
  keys.feed_scan_byte(0xE1);
  EXPECT_EQ(keys.entry(97), 0);
  for (int code = 0; code < 128; ++code) EXPECT_EQ(keys.entry(code), 0) << code;
}

TEST_F(InstalledKeys, ArrowAndKeypadAreIndistinguishable) {
  KeyboardState arrow;
  arrow.keyboard_install();
  for (const uint8_t byte : {make(scan::kUp), make(scan::kUp), brk(scan::kUp)}) {
    keys.feed_scan_byte(byte);
    arrow.feed_scan_byte(0xE0);
    arrow.feed_scan_byte(byte);
    EXPECT_EQ(keys.entry(scan::kUp), arrow.entry(scan::kUp));
    EXPECT_EQ(keys.key_once(scan::kUp), arrow.key_once(scan::kUp));
  }
}

// A release that comes between the test for 1 and the store of 3 must win:
// after every release the entry reads 0, never 3.
TEST_F(InstalledKeys, ReportCannotOverwriteARelease) {
  constexpr int kRounds = 100000;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> calls{0};
  std::atomic<int> reported{0};
  std::thread game([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      reported += keys.key_once(scan::kEnd);
      calls.fetch_add(1, std::memory_order_release);
    }
  });
  int stuck = 0;
  for (int round = 0; round < kRounds && stuck == 0; ++round) {
    keys.feed_scan_byte(make(scan::kEnd));
    // A varying gap, so the game thread sees the press at different points.
    for (int spin = 0; spin < round % 16; ++spin) static_cast<void>(calls.load(std::memory_order_relaxed));
    keys.feed_scan_byte(brk(scan::kEnd));
    // Let any key_once that straddled the release finish.
    const uint64_t seen = calls.load(std::memory_order_acquire);
    for (int wait = 0; calls.load(std::memory_order_acquire) < seen + 2; ++wait) {
      if (wait > 64) std::this_thread::yield();
    }
    if (keys.entry(scan::kEnd) != 0) ++stuck;
  }
  stop = true;
  game.join();
  EXPECT_EQ(stuck, 0);
  EXPECT_EQ(keys.entry(scan::kEnd), 0);
  EXPECT_GT(reported.load(), 0);  // the race was really run
}

}  // namespace
}  // namespace varko
