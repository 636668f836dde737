/*
 * Tests the start of a stage, the run of a whole frame and the life of explosions on a complete
 * battle rig. start_stage sizes the tables and draws planes and stars from the random generator;
 * run_frame then takes in keys, moves planes and shots and ends by exception when the game is lost
 * or left. Random places are checked against a Replay that starts from the same state and has to
 * draw in the same order. Many tests raise the player's life to 30000 so that the game cannot end
 * while frames run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <utility>

#include "battle/stage.h"
#include "battle/weapons.h"
#include "core/control.h"
#include "platform/keyboard.h"
#include "platform/pacing.h"
#include "tests/battle_rig.h"

namespace varko {
namespace {

using testing::BattleRig;
using testing::Replay;

TEST(StageStart, PlacesPlanesAndStarsInTheOrderOfTheDraws) {
  BattleRig rig;
  auto& b = rig.game.battle;
  // Leftovers of an earlier stage that the stage start must not trust.
  b.gun_count = 5;
  b.explosion_count = 7;
  b.laser_count(2) = 9;
  rig.game.rng().set_state(12345);
  rig.start_stage(3);

  Replay replay(12345);
  for (int i = 1; i <= 3; ++i) {
    const auto& plane = b.planes(i);
    // Each whole_of takes the next draw, so these three checks must stay in the order x, y,
    // heading, and the planes must come before the stars. One draw more or less shifts all that
    // follow.
    EXPECT_EQ(plane.x, replay.whole_of(300) + 10) << i;
    EXPECT_EQ(plane.y, replay.whole_of(180) + 10) << i;
    EXPECT_EQ(plane.heading, replay.whole_of(350) + 10) << i;
    EXPECT_EQ(plane, (PlaneRecord{0, plane.x, plane.y, static_cast<int16_t>(32 + i), plane.heading, 0, 0, 40, 1}));
    EXPECT_EQ(b.laser_count(i), 0);
  }
  // The last star drawn on a pixel is what shows; the life bars lie above
  // y 10 and below y 197.
  std::map<std::pair<int, int>, int> stars;
  for (int n = 0; n < 100; ++n) {
    const int x = static_cast<int>(replay.whole_of(320)) + 1;
    const int y = static_cast<int>(replay.whole_of(200)) + 1;
    stars[{x, y}] = static_cast<int>(replay.whole_of(15)) + 16;
  }
  int checked = 0;
  for (const auto& [at, colour] : stars) {
    // Star columns are drawn from 1 up, so one can fall just outside the screen, whose last column
    // is 319. The count of checked stars below guards against this filter skipping nearly all of
    // them.
    if (at.first >= 320 || at.second < 10 || at.second > 197) continue;
    EXPECT_EQ(rig.platform.screen.pixel(at.first, at.second), colour) << at.first << "," << at.second;
    ++checked;
  }
  EXPECT_GT(checked, 80);
  EXPECT_EQ(rig.game.rng().state(), replay.state);  // nothing else drew

  EXPECT_EQ(b.player, (PlaneRecord{0, 300, 180, 15, 0, 0, 0, 30, 1}));
  EXPECT_EQ(rig.game.menu.solo_life, 30);
  EXPECT_EQ(rig.game.menu.player_guns, 14);
  EXPECT_EQ(b.gun_shots.upper(), 14);
  EXPECT_EQ(b.gun_count, 0);
  EXPECT_EQ(b.laser_shots.upper1(), 3);
  EXPECT_EQ(b.laser_shots.upper2(), 15);
  EXPECT_EQ(b.explosion_count, 0);
  EXPECT_EQ(b.frame_delay, 4);
  EXPECT_EQ(b.battle_over, 0);
}

TEST(StageStart, GunTableHoldsTheFiringLimitInEveryMode) {
  struct Case {
    const char* mode;
    float guns_setting;
    float upper;
  };
  for (const Case c : {Case{"ON", 10, 14}, {"???", 19, 14}, {"OFF", 10, 12}, {"OFF", 19, 19}}) {
    BattleRig rig(c.mode);
    rig.game.menu.guns_setting = c.guns_setting;
    rig.game.battle.gun_count = 30;  // left by a long game before
    rig.start_stage(1);
    auto& b = rig.game.battle;
    EXPECT_EQ(b.gun_shots.upper(), c.upper) << c.mode << c.guns_setting;
    EXPECT_EQ(b.gun_count, 0);
    // Firing up to the limit stays inside the table.
    for (int n = 0; n < 25; ++n) EXPECT_NO_THROW(fire_gun(rig.game));
    EXPECT_EQ(b.gun_count, rig.game.menu.player_guns);
  }
}

TEST(StageStart, StageFiftyIsPlayedAgainOnceCleared) {
  BattleRig rig;
  rig.game.battle.player.life = 30000;
  rig.start_stage(50);
  EXPECT_EQ(rig.game.battle.stage, 50);
  EXPECT_EQ(rig.game.battle.frame_delay, -3);
  rig.start_stage(51);
  EXPECT_EQ(rig.game.battle.stage, 50);
  // The life is set again after the second start, so that five frames against fifty opponents
  // cannot end the game.
  rig.game.battle.player.life = 30000;
  for (int n = 0; n < 5; ++n) EXPECT_NO_THROW(run_frame(rig.game));
}

TEST(Frame, EarlyStagesRunSlower) {
  struct Case {
    int stage;
    double frame;
  };
  const double f = pacing::kDisplayFrame;
  // Below stage 10 a frame is longer by (10 - stage) * 50 / 450 of a display frame: stage 1 takes
  // 2 frames, stage 2 about 1.89, stage 9 about 1.11. From stage 10 on it is exactly one.
  for (const Case c : {Case{1, 2 * f}, {2, f * (1 + 400.0 / 450)}, {9, f * (1 + 50.0 / 450)}, {10, f}, {30, f}}) {
    BattleRig rig;
    rig.start_stage(c.stage);
    rig.game.battle.player.life = 30000;
    run_frame(rig.game);  // the key's release comes in here
    const double before = rig.clock.now();
    run_frame(rig.game);
    EXPECT_NEAR(rig.clock.now() - before, c.frame, 1e-9) << c.stage;
  }
}

TEST(Frame, TimeStepAndNextStageFollowTheOpponents) {
  struct Case {
    int16_t lives[5];
    int16_t states[5];
    const char* mode;
    float time_step;
    bool next;
  };
  // The step is the number of planes alive held within 2 to 4, so none or one gives 2, three give
  // 3 and five give 4. The next stage needs all planes destroyed and no life left in the sum,
  // where a sum below zero, as with -4, also counts as none. In "OFF" it is not due even then.
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "ON", 2, true},
      {{5, 0, 0, 0, 0}, {0, 1, 1, 1, 1}, "ON", 2, false},
      {{5, 5, 0, 0, 0}, {0, 0, 1, 1, 1}, "???", 2, false},
      {{5, 5, 5, 0, 0}, {0, 0, 0, 1, 1}, "ON", 3, false},
      {{5, 5, 5, 5, 0}, {0, 0, 0, 0, 1}, "ON", 4, false},
      {{5, 5, 5, 5, 5}, {0, 0, 0, 0, 0}, "ON", 4, false},
      // Life gone but not yet destroyed: the stage goes on.
      {{0, 0, 0, 0, -3}, {1, 1, 1, 1, 0}, "ON", 2, false},
      // Destroyed with life left over: the sum keeps the stage going.
      {{0, 0, 0, 0, 2}, {1, 1, 1, 1, 1}, "ON", 2, false},
      {{-4, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "???", 2, true},
      {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "OFF", 2, false},
  };
  for (const Case& c : cases) {
    BattleRig rig(c.mode);
    auto& b = rig.game.battle;
    b.stage = 5;
    for (int i = 1; i <= 5; ++i) {
      b.planes(i).life = c.lives[i - 1];
      b.planes(i).state = c.states[i - 1];
    }
    count_opponents(rig.game);
    EXPECT_EQ(b.time_step, c.time_step);
    EXPECT_EQ(next_stage_due(rig.game), c.next);
  }
  // Past five planes alive the step stops growing: 4 on every later stage.
  for (const int stage : {6, 7, 50}) {
    BattleRig rig("ON");
    auto& b = rig.game.battle;
    b.stage = static_cast<float>(stage);
    for (int i = 1; i <= stage; ++i) {
      b.planes(i).life = 5;
      b.planes(i).state = 0;
    }
    count_opponents(rig.game);
    EXPECT_EQ(b.time_step, 4) << "stage " << stage;
  }
}

TEST(Frame, PlanesAreErasedWhereTheyWereLastDrawn) {
  BattleRig rig;
  rig.start_stage(3);
  auto& b = rig.game.battle;
  b.player.life = 30000;
  for (int n = 0; n < 60; ++n) run_frame(rig.game);
  // Every pixel in an opponent's colour belongs to its picture, its life bar
  // or one of its lasers.
  for (int y = 9; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int colour = rig.platform.screen.pixel(x, y);
      // Colours 33 to 35 belong to the three opponents; the stars and explosions use colours below
      // 33. A pixel left behind by a plane that was erased in the wrong place would lie outside
      // the boxes tested here.
      if (colour < 33 || colour > 35) continue;
      const int i = colour - 32;
      bool explained = std::abs(x - b.planes(i).x) < 17 && std::abs(y - b.planes(i).y) < 17;
      for (int k = 1; k <= b.laser_count(i); ++k)
        explained = explained || (std::abs(x - b.laser_shots(i, k).x) < 3 && std::abs(y - b.laser_shots(i, k).y) < 3);
      EXPECT_TRUE(explained) << x << "," << y << " colour " << colour;
    }
  }
}

TEST(Frame, StreaksEndBeforeTheShotsOfTheFrame) {
  BattleRig rig;
  rig.start_stage(1);
  auto& b = rig.game.battle;
  b.player.life = 30000;
  // A timer at 1 runs out in this frame. If the shots came first, the hit would be the fourth of
  // the streak and take 4 from the opponent instead of 1, and the timer would not end at 8.
  b.player_streak_timer = 1;
  b.player_streak_hits = 3;
  b.streak_timer(1) = 1;
  b.streak_hits(1) = 4;
  // A shot about to hit the opponent this frame.
  b.planes(1) = PlaneRecord{0, 100, 100, 33, 0, 0, 0, 40, 1};
  b.gun_count = 1;
  b.gun_shots(1) = PlaneRecord{0, 100, 106, 0, 0, 0, -1, 0, 0};
  // A fixed state makes the opponent's draws in this frame the same on every run.
  rig.game.rng().set_state(testing::Replay(0).state);
  run_frame(rig.game);
  EXPECT_EQ(b.streak_hits(1), 0);
  EXPECT_EQ(b.streak_timer(1), 0);
  // The streak was over, so the hit counts as a first one.
  EXPECT_EQ(b.player_streak_hits, 1);
  EXPECT_EQ(b.score, 1);
  EXPECT_EQ(b.planes(1).life, 39);
  EXPECT_EQ(b.player_streak_timer, 8);
}

TEST(Frame, TheGunFiresFromWhereThePlayerHasMoved) {
  BattleRig rig;
  rig.start_stage(1);
  auto& b = rig.game.battle;
  b.player.life = 30000;
  b.planes(1).x = 20;
  b.planes(1).y = 20;
  run_frame(rig.game);
  // At a time step of 2 a speed of 10 carries the player 2 pixels, from 300 to 302. A gun fired
  // before the move would leave the shot at x 300.
  b.player.vx = 10;
  rig.press(scan::kEnd);
  run_frame(rig.game);
  ASSERT_EQ(b.gun_count, 1);
  // Moved 2 pixels right, then fired, then the pass moved the shot 6 up.
  EXPECT_EQ(b.player.x, 302);
  EXPECT_EQ(b.gun_shots(1).x, 302);
  EXPECT_FLOAT_EQ(b.gun_shots(1).y, 174);
  EXPECT_GT(rig.count_colour(15, 300, 172, 304, 176), 0);
}

TEST(Frame, MTogglesTheSound) {
  BattleRig rig;
  rig.start_stage(1);
  rig.game.battle.player.life = 30000;
  rig.game.sound.music_channels = 4;
  run_frame(rig.game);
  // Drops the calls made by the start and the first frame, so that the counts below cover the
  // toggling alone.
  rig.sound.calls.clear();
  rig.press(scan::kM);
  run_frame(rig.game);
  EXPECT_EQ(rig.game.sound.sound_on, 0);
  ASSERT_EQ(rig.sound.named("music_stop").size(), 1u);
  ASSERT_EQ(rig.sound.named("sound_output_stop").size(), 1u);
  run_frame(rig.game);  // held: once per press
  EXPECT_EQ(rig.game.sound.sound_on, 0);
  rig.release(scan::kM);
  rig.press(scan::kM);
  run_frame(rig.game);
  EXPECT_EQ(rig.game.sound.sound_on, 1);
  const auto starts = rig.sound.named("sound_output_start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].args, (std::vector<long>{12, 0}));
  EXPECT_EQ(rig.game.sound.output_channels, 12);
  EXPECT_EQ(rig.sound.named("music_start").size(), 1u);
}

TEST(Frame, TheGameEndsAfterAKeyAndEscQuits) {
  {
    BattleRig rig;
    rig.start_stage(1);
    rig.game.battle.player.life = 0;
    rig.game.battle.end_sequence_done = true;  // only the bar is redrawn
    // The key must be waiting before the frame runs, because the lost game holds the frame until a
    // key comes and then throws.
    rig.tap_now(scan::kSpace);
    EXPECT_THROW(run_frame(rig.game), BackToTitle);
  }
  {
    BattleRig rig;
    rig.start_stage(1);
    rig.game.battle.player.life = 30000;
    rig.press(scan::kEsc);
    EXPECT_THROW(run_frame(rig.game), QuitProgram);
  }
}

TEST(Frame, AFaultInAStepGoesToTheTrap) {
  BattleRig rig;
  rig.start_stage(1);
  rig.game.battle.player.life = 30000;
  rig.game.counters.trap_armed = true;
  // The fault has to last: a macro that failed once would let the second attempt succeed, and the
  // frame would run through instead of ending with status 1.
  rig.game.tuning.opponent_outline = "M+1,+1 Q";  // a malformed macro every time
  try {
    run_frame(rig.game);
    FAIL() << "the frame ran through";
  } catch (const QuitProgram& quit) {
    EXPECT_EQ(quit.status, 1);  // tried again, then given up
  }
}

TEST(Explosions, FadeAndEndInTheFourteenthFrame) {
  BattleRig rig;
  auto& b = rig.game.battle;
  auto& screen = rig.platform.screen;
  start_explosion(rig.game, 100, 100, 3);
  EXPECT_EQ(screen.pixel(100, 100), 31);
  EXPECT_EQ(screen.pixel(105, 100), 31);  // radius 6
  // The colour drops by one per update, from 31 to 18 after thirteen. The fourteenth removes the
  // explosion and erases it, so the whole screen is back to colour 0.
  for (int frame = 1; frame <= 13; ++frame) {
    update_explosions(rig.game);
    EXPECT_EQ(screen.pixel(100, 100), 31 - frame);
  }
  update_explosions(rig.game);
  EXPECT_EQ(b.explosion_count, 0);
  EXPECT_EQ(rig.count_colour(0), 320 * 200);
}

TEST(Explosions, TheLastTakesTheEndedOnesPlaceAndIsStillUpdated) {
  BattleRig rig;
  auto& b = rig.game.battle;
  auto& screen = rig.platform.screen;
  start_explosion(rig.game, 50, 50, 2);
  update_explosions(rig.game);
  start_explosion(rig.game, 150, 50, 2);
  start_explosion(rig.game, 250, 50, 2);
  // The first explosion is one update older: after these twelve it stands at 31 - 13 = 18 and the
  // other two at 19. The next update ends it and moves the third into its slot, which must be
  // handled again in the same update; a loop that simply went on would leave the third at 19.
  for (int n = 0; n < 12; ++n) update_explosions(rig.game);
  EXPECT_EQ(b.explosion_colour(1), 18);
  update_explosions(rig.game);  // the first ends, the third moves into slot 1
  ASSERT_EQ(b.explosion_count, 2);
  EXPECT_EQ(b.explosion_x(1), 250);
  EXPECT_EQ(b.explosion_colour(1), 18);
  EXPECT_EQ(b.explosion_x(2), 150);
  EXPECT_EQ(b.explosion_colour(2), 18);
  EXPECT_EQ(screen.pixel(50, 50), 0);
  EXPECT_EQ(screen.pixel(250, 50), 18);
}

TEST(Explosions, TwoHundredAtMost) {
  BattleRig rig;
  auto& b = rig.game.battle;
  for (int n = 0; n < 200; ++n) start_explosion(rig.game, 10, 10, 1);
  EXPECT_EQ(b.explosion_count, 200);
  // With the table full, a further explosion is dropped before anything is drawn, so no picture is
  // left that no update would erase.
  start_explosion(rig.game, 200, 100, 5);
  EXPECT_EQ(b.explosion_count, 200);
  EXPECT_EQ(rig.platform.screen.pixel(200, 100), 0);
}

}  // namespace
}  // namespace varko
