#include "shell/title.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/pacing.h"
#include "shell/logo.h"
#include "tests/rig.h"

namespace varko {
namespace {

using Pixels = std::array<uint8_t, kScreenWidth * kScreenHeight>;
constexpr double kStep = pacing::kShellStep;

struct TitleRig : testing::Rig {
  TitleRig() {
    store_logo_strings(game.tuning);
    game.screen().set_mode(13);
    game.keys().keyboard_install();
  }
  // The key is pressed before the title starts and reaches the table at once.
  void press_before(int scan) {
    clock.tap(0, scan);
    game.elapse(0);
  }
  Pixels run() {
    title_animation(game);
    return game.screen().pixels();
  }
};

PaletteEntry white() { return {63, 63, 63}; }

TEST(Logo, FiveLettersInTheirBoxesAndErasersWithTheSameMoves) {
  Tuning tuning;
  store_logo_strings(tuning);
  const int anchors[6] = {0, 55, 100, 150, 200, 250};
  EXPECT_EQ(tuning.logo_glyph[0], "");
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    const std::string& glyph = tuning.logo_glyph[static_cast<std::size_t>(k)];
    const std::string& eraser = tuning.logo_eraser[static_cast<std::size_t>(k)];
    const std::string head = "BM" + std::to_string(anchors[k]) + ",90BM-15,-15";
    ASSERT_EQ(glyph.rfind(head + "C" + std::to_string(k), 0), 0u) << glyph;
    std::string same = glyph;
    same.replace(head.size(), 2, "C0");
    EXPECT_EQ(eraser, same);

    // At scale 4 the outline spans 15 left of the anchor to 15..21 right of
    // it, and 20 above to 20 below.
    Screen screen;
    screen.set_mode(13);
    screen.draw_macro("S4TA0" + glyph);
    int left = kScreenWidth, right = -1, top = kScreenHeight, bottom = -1;
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        if (screen.pixel(x, y) == 0) continue;
        EXPECT_EQ(screen.pixel(x, y), k);
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    EXPECT_EQ(left, anchors[k] - 15);
    EXPECT_GE(right, anchors[k] + 15);
    EXPECT_LE(right, anchors[k] + 21);
    EXPECT_EQ(top, 70);
    EXPECT_EQ(bottom, 110);
    // The eraser takes away exactly what the glyph drew, turned as well.
    screen.draw_macro("S4TA0" + eraser);
    screen.draw_macro("S3TA120" + glyph);
    screen.draw_macro("S3TA120" + eraser);
    EXPECT_TRUE(std::all_of(screen.pixels().begin(), screen.pixels().end(), [](uint8_t p) { return p == 0; }));
  }
}

TEST(Title, SkipAtTheFirstStepStillDrawsTheFullRestPicture) {
  TitleRig full;
  full.clock.tap(400 * kStep, scan::kSpace);  // for the wait at the end
  const Pixels whole_run = full.run();
  EXPECT_GE(full.clock.now(), 400 * kStep);

  TitleRig skip;
  skip.press_before(scan::kEnter);
  const Pixels skipped = skip.run();
  EXPECT_EQ(skipped, whole_run);
  EXPECT_LT(skip.clock.now(), 10 * kStep);  // no wait at the end
  for (int entry = 1; entry <= 5; ++entry)
    EXPECT_EQ(skip.game.screen().palette()[static_cast<std::size_t>(entry)], white());
  EXPECT_EQ(skip.game.screen().palette()[10], PaletteEntry{});

  // What the rest picture holds: the letters in 1..5, rays in 16..44,
  // blocks in 32..67 below them, and no trace of the small text.
  int letters = 0, rays = 0, blocks = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      int c = skipped[static_cast<std::size_t>(y * kScreenWidth + x)];
      if (c >= 1 && c <= 5) ++letters;
      if (y >= 120 && y <= 176 && x >= 98 && x <= 216 && c >= 32 && c <= 67) ++blocks;
      if (y > 80 && y < 120 && c >= 16 && c <= 44) ++rays;
      if (y < 8 && x < 32) {
        EXPECT_EQ(c, 0);
      }
    }
  }
  EXPECT_GT(letters, 1000);
  EXPECT_GT(rays, 200);
  // Two I glyphs of the 8x8 font: 28 text pixels, each a block of about 3.7 by 7.
  EXPECT_GT(blocks, 28 * 3 * 7);
}

TEST(Title, EachLetterBrightensStepByStep) {
  TitleRig rig;
  PaletteEntry seen[6];
  // After 101 steps: letter 2 is at its 37th.
  rig.clock.add_event({100.5 * kStep, TimedEvent::Kind::kScreenshot, 0, "palette"});
  rig.clock.set_screenshot_handler([&](const std::string&) {
    for (std::size_t k = 1; k <= 5; ++k) seen[k] = rig.game.screen().palette()[k];
  });
  rig.clock.tap(400 * kStep, scan::kSpace);
  rig.run();
  EXPECT_EQ(seen[1], white());
  EXPECT_EQ(seen[2], (PaletteEntry{37, 37, 37}));
  EXPECT_EQ(seen[3], PaletteEntry{});
  EXPECT_EQ(seen[5], PaletteEntry{});
}

TEST(Title, OnlyANewPressOfEnterEndOrTabSkips) {
  struct Case {
    const char* label;
    int scan;
    bool reported_before;
    bool skips;
  };
  const Case cases[] = {
      {"Enter", scan::kEnter, false, true},
      {"End", scan::kEnd, false, true},
      {"Tab", scan::kTab, false, true},
      {"a press already reported, still held", scan::kEnter, true, false},
      {"Space waits for the end", scan::kSpace, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TitleRig rig;
    rig.clock.press(0, c.scan);
    rig.game.elapse(0);
    if (c.reported_before) rig.game.keys().key_once(c.scan);
    rig.clock.tap(500 * kStep, scan::kPgDn);  // ends the wait when there is one
    rig.run();
    if (c.skips) {
      EXPECT_LT(rig.clock.now(), 10 * kStep);
    } else {
      EXPECT_GE(rig.clock.now(), 320 * kStep);
    }
  }
}

TEST(Title, ASkipLaterInThePhaseCutsItShort) {
  TitleRig rig;
  rig.clock.tap(150 * kStep, scan::kTab);
  rig.run();
  EXPECT_LT(rig.clock.now(), 160 * kStep);
  EXPECT_EQ(rig.game.screen().palette()[4], white());
}

TEST(Title, WithoutASkipOnlyAWaitKeyEndsIt) {
  TitleRig rig;
  rig.clock.tap(330 * kStep, scan::kW);  // not a wait key
  EXPECT_THROW(rig.run(), QuitRequested);
  EXPECT_GE(rig.clock.now(), 600);
}

}  // namespace
}  // namespace varko
