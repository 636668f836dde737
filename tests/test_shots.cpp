/*
 * Checks the passes that move shots and settle their hits, one pass at a time on a battle laid out
 * by hand. Each test builds a fresh ShotRig, changes a few planes, appends gun or laser shots to
 * the battle's lists, runs gun_shot_pass or laser_shot_pass and reads back lives, counts, pixels,
 * palette and clock. Key taps and palette samples are queued on the clock before the pass, because
 * they must fall due while the pass itself is running.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "battle/shots.h"
#include "core/control.h"
#include "platform/keyboard.h"
#include "platform/pacing.h"
#include "tests/battle_rig.h"

namespace varko {
namespace {

using testing::BattleRig;

// Opponents parked apart, the player in a corner, the frame's factors set.
struct ShotRig : BattleRig {
  // The stage number is also the number of planes parked here: stage 2 gives planes at 60,60 and
  // 120,60 in colours 33 and 34. start_stage comes first, so that these records replace whatever
  // it set up.
  explicit ShotRig(const std::string& mode = "ON", int stage = 2) : BattleRig(mode) {
    start_stage(stage);
    auto& b = game.battle;
    for (int i = 1; i <= stage; ++i) {
      b.planes(i) = PlaneRecord{0, 60.0f * i, 60, static_cast<int16_t>(32 + i), 0, 0, 0, 40, 1};
      b.planes_prev(i) = b.planes(i);
    }
    b.player = PlaneRecord{0, 300, 180, 15, 0, 0, 0, 40, 1};
    b.player_prev = b.player;
    b.hit_unit = 9;
    // The expected positions below rest on this step: with 2, a gun shot of speed 1 moves 6 pixels
    // per move and a laser 3.
    b.time_step = 2;
  }
  void add_gun_shot(float x, float y, float vx = 0, float vy = 0) {
    auto& b = game.battle;
    // Shots are numbered from 1 without gaps, so the count is raised first and then names the new
    // shot's slot.
    b.gun_count += 1;
    b.gun_shots(static_cast<long>(b.gun_count)) = PlaneRecord{0, x, y, 0, 0, vx, vy, 0, 0};
  }
  void add_laser(int i, float x, float y, float vx = 0, float vy = 0) {
    auto& b = game.battle;
    b.laser_count(i) += 1;
    b.laser_shots(i, static_cast<long>(b.laser_count(i))) = PlaneRecord{0, x, y, 0, 0, vx, vy, 0, 0};
  }
  // Palette entry 0 after each write of a flash that starts now.
  std::vector<PaletteEntry>& watch_background(int writes = 32) {
    clock.set_screenshot_handler([this](const std::string&) { background.push_back(platform.screen.palette()[0]); });
    // Each sample falls half a write after a palette write, so it reads a settled value: sample 0
    // sees the first write, sample 31 the last. The times count from now, so call this directly
    // before the pass that flashes.
    for (int k = 0; k < writes; ++k)
      clock.add_event({clock.now() + (k + 0.5) * pacing::kFlashWrite, TimedEvent::Kind::kScreenshot, 0, "bg"});
    return background;
  }
  std::vector<PaletteEntry> background;
};

TEST(GunShots, TheHitBoxIsStrict) {
  struct Case {
    int16_t mark;
    float dx, dy;
    bool hit;
  };
  // The reach depends on the mark. With mark 1 a shot at exactly 9, the rig's hit_unit, misses and
  // 8.99 hits; mark 2 ends between 11.6 and 11.8 across, and mark 3 keeps 9 across but reaches
  // past 16 in height.
  const Case cases[] = {
      {1, 9, 0, false},          {1, 0, 9, false},        {1, 0, -9, false},    {1, 8.99f, 8.99f, true},
      {1, -8.99f, -8.99f, true}, {2, 11.6f, 13.4f, true}, {2, 11.8f, 0, false}, {3, 8.99f, 16.1f, true},
      {3, 9, 0, false},          {3, 0, 16.3f, false},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps a streak from building up, so a hit takes exactly 1 life.
    ShotRig rig;
    auto& b = rig.game.battle;
    b.planes(1) = PlaneRecord{0, 150, 100, 33, 0, 0, 0, 40, c.mark};
    b.planes_prev(1) = b.planes(1);
    // The shot has no speed, so the pass tests it at this very offset.
    rig.add_gun_shot(150 + c.dx, 100 + c.dy);
    gun_shot_pass(rig.game);
    EXPECT_EQ(b.planes(1).life, c.hit ? 39 : 40) << c.mark << " " << c.dx << "," << c.dy;
    EXPECT_EQ(b.gun_count, c.hit ? 0 : 1);
  }
}

TEST(GunShots, AHitPushesTheLowerIndexOnly) {
  ShotRig rig;
  auto& b = rig.game.battle;
  b.planes(1) = PlaneRecord{0, 150, 100, 33, 0, 0, 0, 40, 1};
  b.planes(2) = PlaneRecord{0, 152, 100, 34, 0, 0, 0, 40, 1};
  // The shot goes from 107 to 101, within 9 of both planes.
  rig.add_gun_shot(150, 107, 0, -1);  // moves 6 up, onto both
  gun_shot_pass(rig.game);
  EXPECT_EQ(b.planes(1).life, 39);
  EXPECT_EQ(b.planes(2).life, 40);
  EXPECT_EQ(b.planes(1).y, 94);  // pushed 6 along the shot
  EXPECT_EQ(b.score, 1);
  EXPECT_EQ(b.shots_hit, 1);
  EXPECT_EQ(b.explosion_count, 1);
  EXPECT_EQ(b.explosion_radius(1), 4);
  EXPECT_EQ(b.explosion_x(1), 149);
}

TEST(GunShots, AnEndedShotStartsThePassAgain) {
  struct Case {
    bool by_hit;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    ShotRig rig;
    auto& b = rig.game.battle;
    rig.add_gun_shot(250, 150, 0, -1);  // clear of everything
    if (c.by_hit)
      rig.add_gun_shot(60, 66, 0, -1);  // onto plane 1
    else
      rig.add_gun_shot(100, 8, 0, -1);  // out over the top
    // The second shot goes from 66 to 60 onto the plane, or from 8 to 2, which already counts as
    // out.
    gun_shot_pass(rig.game);
    ASSERT_EQ(b.gun_count, 1);
    // The first shot was moved once before the second ended, once after.
    EXPECT_EQ(b.gun_shots(1).y, 138);
    // The shot shows one pixel right of its x of 250; its picture at the earlier 144 must be
    // erased.
    EXPECT_EQ(rig.platform.screen.pixel(251, 138), 15);
    EXPECT_EQ(rig.platform.screen.pixel(251, 144), 0);
  }
}

TEST(GunShots, WithNoPlaneFlyingShotsOnlyMoveOn) {
  ShotRig rig;
  auto& b = rig.game.battle;
  b.planes(1).state = 1;
  b.planes(2).state = 1;
  rig.add_gun_shot(100, 6, 0, -1);
  gun_shot_pass(rig.game);
  EXPECT_EQ(b.gun_count, 1);
  // From 6 to 0: with a plane flying, a shot this high would have ended, but here it stays in the
  // list, undrawn.
  EXPECT_EQ(b.gun_shots(1).y, 0);
  EXPECT_EQ(rig.count_colour(15, 90, 0, 110, 10), 0);
}

TEST(GunShots, AStreakTakesOneToFiveThenTwoAndFlashesBlue) {
  ShotRig rig;
  auto& b = rig.game.battle;
  // The fifth hit sets the streak back to 1, not 0, so the sixth takes 2 again.
  const int expected[] = {1, 2, 3, 4, 5, 2, 3};
  int16_t life = 40;
  float score = 0;
  for (int n = 0; n < 7; ++n) {
    rig.add_gun_shot(60, 60);
    const uint64_t serial = rig.platform.screen.palette_serial();
    const double t = rig.clock.now();
    if (n == 4) rig.watch_background();
    gun_shot_pass(rig.game);
    life = static_cast<int16_t>(life - expected[n]);
    score += static_cast<float>(expected[n]);
    EXPECT_EQ(b.planes(1).life, life) << n;
    EXPECT_EQ(b.score, score) << n;
    const int writes = n == 4 ? 32 : 0;
    // The flash runs inside the pass and holds the clock for its 32 writes; the other hits touch
    // neither palette nor clock.
    EXPECT_EQ(rig.platform.screen.palette_serial() - serial, static_cast<uint64_t>(writes)) << n;
    EXPECT_NEAR(rig.clock.now() - t, writes * pacing::kFlashWrite, 1e-9);
  }
  EXPECT_EQ(b.player_streak_timer, 35);
  ASSERT_EQ(rig.background.size(), 32u);
  for (int k = 0; k < 32; ++k) {
    // Up by 7 to 63 at sample 9, 63 once more at sample 10, then down by 3 to 0 at sample 31.
    const int level = k < 10 ? 7 * k : 63 - 3 * (k - 10);
    EXPECT_EQ(rig.background[k], (PaletteEntry{0, 0, static_cast<uint8_t>(level)})) << k;
  }
  // The streak's count shows at the bottom left in the player's colour.
  EXPECT_GT(rig.count_colour(15, 0, 184, 7, 191), 0);
}

TEST(LaserShots, SixHitsTakeSeventeenAndFlashRedOnce) {
  ShotRig rig;
  auto& b = rig.game.battle;
  b.streak_timer(2) = 20;  // a hit adds 8, to 35 at most
  for (int n = 0; n < 6; ++n) {
    if (n == 4) rig.watch_background();
    rig.add_laser(2, 300, 180);
    laser_shot_pass(rig.game);
    EXPECT_EQ(b.laser_count(2), 0);
    EXPECT_EQ(b.streak_timer(2), n == 0 ? 28 : 35);
  }
  // 1 + 2 + 3 + 4 + 5 + 2 = 17, the same streak rule as for the gun.
  EXPECT_EQ(b.player.life, 40 - 17);
  EXPECT_EQ(b.streak_hits(2), 2);
  EXPECT_EQ(b.score, 0);
  ASSERT_EQ(rig.background.size(), 32u);
  EXPECT_EQ(rig.background[9], (PaletteEntry{63, 0, 0}));
  EXPECT_EQ(rig.background[31], (PaletteEntry{0, 0, 0}));
  EXPECT_EQ(rig.sound.named("sample_play").size(), 12u);  // "HIT2" on two channels
}

TEST(LaserShots, StreakDigitsShowOnlyInHeadVsHead) {
  for (const char* mode : {"ON", "OFF", "???"}) {
    ShotRig rig(mode, 1);
    rig.add_laser(1, 300, 180);
    laser_shot_pass(rig.game);
    const bool shown = rig.count_colour(33, 312, 0, 319, 7) > 0;
    EXPECT_EQ(shown, std::string(mode) == "OFF") << mode;
  }
}

TEST(Shots, EachHitOnAHumanPilotIsSignalled) {
  // Which human pilot a hit lands on, for the pads that shake: the player
  // on a laser hit, the second human on a gun hit on plane 1, except in
  // "Head vs CPU", where plane 1 is the computer's.
  struct Case {
    const char* mode;
    int plane;
    bool laser;
    uint32_t player_hits, second_hits;
  };
  const Case cases[] = {{"ON", 1, true, 1, 0},   {"OFF", 1, true, 1, 0},  {"OFF", 1, false, 0, 1},
                        {"???", 1, false, 0, 1}, {"???", 2, false, 0, 0}, {"ON", 1, false, 0, 0}};
  for (const Case& c : cases) {
    ShotRig rig(c.mode, 2);
    if (c.laser) {
      rig.add_laser(c.plane, 300, 180);
      laser_shot_pass(rig.game);
    } else {
      // Plane n is parked at x = 60n, so the shot starts right on it.
      rig.add_gun_shot(60.0f * c.plane, 60);
      gun_shot_pass(rig.game);
    }
    EXPECT_EQ(rig.platform.pilots.hits(1), c.player_hits) << c.mode << c.plane;
    EXPECT_EQ(rig.platform.pilots.hits(2), c.second_hits) << c.mode << c.plane;
    EXPECT_EQ(rig.platform.pilots.human_pilots(), std::string(c.mode) == "ON" ? 1 : 2) << c.mode;
  }
}

TEST(LaserShots, RestartFromTheFirstAndFreezeWithoutLife) {
  ShotRig rig;
  auto& b = rig.game.battle;
  rig.add_laser(1, 100, 150, 0, -1);  // clear of the player
  rig.add_laser(1, 300, 180);         // on the player
  rig.add_laser(2, 200, 150, 0, -1);
  // Without life the plane's laser must stay still, although it has the same speed as the first
  // one.
  b.planes(2).life = 0;
  laser_shot_pass(rig.game);
  ASSERT_EQ(b.laser_count(1), 1);
  // From 150 to 147, then to 144 when the second laser's hit starts the row again.
  EXPECT_EQ(b.laser_shots(1, 1).y, 144);  // 3 per move, moved twice
  EXPECT_EQ(b.laser_shots(2, 1).y, 150);  // its plane is gone: it stays put
  EXPECT_EQ(b.player.x, 300);
  EXPECT_EQ(b.player.life, 39);
}

TEST(LaserShots, ALostGameWaitsForAKeyThenGoesBackToTheTitle) {
  ShotRig rig;
  auto& b = rig.game.battle;
  b.player.life = 1;
  b.end_sequence_done = true;  // the end sequence itself is not under test
  rig.add_laser(1, 300, 180);
  // The tap has to be queued beforehand: the pass waits for the key itself and leaves only by
  // throwing.
  rig.tap_now(scan::kSpace);
  EXPECT_THROW(laser_shot_pass(rig.game), BackToTitle);
  EXPECT_EQ(b.battle_over, 1);
  EXPECT_GT(rig.clock.now(), 0);
}

}  // namespace
}  // namespace varko
