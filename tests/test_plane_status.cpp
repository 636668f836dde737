#include <gtest/gtest.h>

#include "scores/plane_status.h"
#include "tests/scores_fixture.h"
#include "tests/text_cells.h"

namespace varko {
namespace {

using testing::cell_colour;
using testing::ScoresRig;
using testing::screen_text;
using testing::state_for_draw;

TEST(PlaneStatus, BarRowsByIndexAndLength) {
  struct Case {
    int index;
    int16_t life;
  } cases[] = {{1, 40}, {1, 3}, {10, 12}};
  for (const auto& c : cases) {
    ScoresRig rig("ON");
    for (int i = 1; i <= c.index; ++i) rig.add_opponent(150, 100, 40);
    auto& screen = rig.game.screen();
    const int top = 3 * c.index - 3;
    screen.fill_box(0, top, 319, top + 1, 9);
    rig.game.battle.planes(c.index).life = c.life;
    rig.game.battle.battle_over = 1;

    plane_status(rig.game, static_cast<float>(c.index));

    for (int y = top; y <= top + 1; ++y) {
      for (int x = 0; x < 320; ++x) {
        const int want = x <= 5 * c.life ? c.index + 32 : (x <= 200 ? 0 : 9);
        ASSERT_EQ(screen.pixel(x, y), want) << "plane " << c.index << " x " << x << " y " << y;
      }
    }
    EXPECT_EQ(screen.pixel(0, top + 2), 0);
    EXPECT_EQ(rig.game.battle.battle_over, 0);
    EXPECT_EQ(rig.game.battle.planes(c.index).state, 0);
  }
}

TEST(PlaneStatus, LifeZeroDestroysAndClearsTheStage) {
  ScoresRig rig("ON");
  rig.add_opponent(20, 150, 0);
  rig.keep_answering();
  auto& b = rig.game.battle;
  b.shots_hit = 15;
  b.shots_fired = 40;

  plane_status(rig.game, 1);

  const auto& screen = rig.game.screen();
  // A life of 0 still colours the first column of the bar.
  EXPECT_EQ(screen.pixel(0, 0), 33);
  EXPECT_EQ(screen.pixel(1, 0), 0);
  EXPECT_EQ(b.planes(1).state, 1);
  // The grey flash leaves the plane's colour all but black.
  EXPECT_EQ(screen.palette()[33], (PaletteEntry{1, 1, 1}));
  EXPECT_EQ(screen_text(screen, 10, 15, 12), "Start Clear!");
  EXPECT_EQ(cell_colour(screen, 10, 15), 15);
  EXPECT_EQ(screen_text(screen, 11, 6, 29), "Shooting Rate:  15/  40( 38%)");
  EXPECT_EQ(cell_colour(screen, 11, 6), 10);
  EXPECT_EQ(screen_text(screen, 12, 8, 27), "fire to warp to next stage.");
  EXPECT_EQ(cell_colour(screen, 12, 8), 15);
  EXPECT_EQ(b.battle_over, 0);

  // Once destroyed, a call only clears battle_over.
  rig.game.screen().clear_screen();
  b.battle_over = 1;
  const double now = rig.clock.now();
  plane_status(rig.game, 1);
  EXPECT_EQ(b.battle_over, 0);
  EXPECT_EQ(screen.pixel(0, 0), 0);
  EXPECT_EQ(rig.clock.now(), now);
}

TEST(PlaneStatus, ShootingRateWithoutShotsIsZero) {
  ScoresRig rig("ON");
  rig.add_opponent(20, 150, -4);
  rig.keep_answering();
  plane_status(rig.game, 1);
  EXPECT_EQ(screen_text(rig.game.screen(), 11, 6, 29), "Shooting Rate:   0/   0(  0%)");
}

TEST(PlaneStatus, BlastHurtsThePlayerUpToItsRadius) {
  // Radius 25 + 15 = 40 takes (80 - 40) / 2 = 20 from the player's 30.
  struct Case {
    float dy;  // the player is 40 to the right and dy below the plane
    int16_t life_after;
  } cases[] = {{0, 10}, {1, 30}};
  for (const auto& c : cases) {
    ScoresRig rig("ON");
    rig.add_opponent(100, 100, 0);
    rig.add_opponent(20, 20, 40);  // still flying: no stage clear
    rig.keep_answering();
    auto& b = rig.game.battle;
    b.player.x = 140;
    b.player.y = 100 + c.dy;
    rig.game.rng().set_state(state_for_draw(40, 15));

    plane_status(rig.game, 1);

    EXPECT_EQ(b.player.life, c.life_after) << c.dy;
    // The player's bar shows the new life.
    const int left = 320 - 5 * c.life_after;
    EXPECT_EQ(rig.game.screen().pixel(left, 198), 15);
    EXPECT_EQ(rig.game.screen().pixel(left - 1, 198), 0);
    EXPECT_EQ(b.planes(1).state, 1);
    EXPECT_EQ(b.planes(2).state, 0);
    EXPECT_EQ(b.battle_over, 0);
    EXPECT_NE(screen_text(rig.game.screen(), 10, 15, 12), "Start Clear!");
  }
}

TEST(PlaneStatus, LifeSumCountsDestroyedPlanes) {
  // Plane 1 went down at -10 and plane 2 flies with 5: with plane 3 gone the
  // sum is -5 and the stage is over.
  ScoresRig rig("ON");
  rig.add_opponent(30, 30, -10);
  rig.add_opponent(250, 40, 5);
  rig.add_opponent(60, 120, 0);
  rig.keep_answering();
  auto& b = rig.game.battle;
  b.planes(1).state = 1;

  plane_status(rig.game, 3);

  EXPECT_EQ(b.planes(2).state, 0);
  EXPECT_EQ(screen_text(rig.game.screen(), 10, 15, 12), "Start Clear!");
}

TEST(PlaneStatus, DuelEndsWithoutStageClear) {
  ScoresRig rig("OFF");
  rig.add_opponent(30, 30, -2);
  rig.keep_answering();
  plane_status(rig.game, 1);
  EXPECT_EQ(rig.game.battle.battle_over, 1);
  EXPECT_NE(screen_text(rig.game.screen(), 10, 15, 12), "Start Clear!");
}

TEST(PlaneStatus, BlastThatEndsThePlayerEndsTheGame) {
  struct Case {
    const char* mode;
    int planes;  // 1: the last plane goes; 2: another one still flies
    bool stage_clear;
  } cases[] = {{"???", 1, false}, {"???", 2, false}, {"ON", 2, false}, {"ON", 1, true}};
  for (const auto& c : cases) {
    ScoresRig rig(c.mode);
    rig.add_opponent(290, 180, 0);
    if (c.planes == 2) rig.add_opponent(20, 20, 40);
    rig.keep_answering();
    auto& b = rig.game.battle;
    b.player.life = 2;

    plane_status(rig.game, 1);

    const auto& screen = rig.game.screen();
    EXPECT_LE(b.player.life, 0);
    EXPECT_TRUE(b.end_sequence_done) << c.mode;
    // The game is over, also after the other planes have had their turn.
    EXPECT_EQ(b.battle_over, 1) << c.mode << " " << c.planes;
    EXPECT_EQ(screen_text(screen, 10, 15, 12) == "Start Clear!", c.stage_clear) << c.mode << " " << c.planes;
  }
}

}  // namespace
}  // namespace varko
