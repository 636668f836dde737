/*
 * Drives the player's controls and movement directly, without a frame loop, and checks the
 * heading, speed and position that come out. Keys are pressed into a rig first, then
 * player_controls or player_movement is called once per simulated frame. The expected headings
 * rest on the turn step of 5 that the rig sets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "battle/flight.h"
#include "platform/keyboard.h"
#include "tests/battle_rig.h"

namespace varko {
namespace {

using testing::BattleRig;

struct FlightRig : BattleRig {
  FlightRig() { game.battle.turn_step = 5; }
  void hold(const std::vector<int>& keys) {
    for (int key : keys) press(key);
  }
  PlaneRecord& player() { return game.battle.player; }
};

TEST(PlayerFlight, TurnsStayWithinZeroToThreeSixty) {
  struct Case {
    int16_t heading;
    std::vector<int> keys;
    int16_t after;
  };
  const Case cases[] = {
      {0, {scan::kLeft, scan::kRight}, 360},  // -5 wraps to 355, +5 gives 360, which stays
      {355, {scan::kRight}, 360},
      {360, {scan::kRight}, 5},
      {358, {scan::kRight}, 3},
      {0, {scan::kLeft}, 355},
      {2, {scan::kLeft}, 357},
  };
  for (const Case& c : cases) {
    FlightRig rig;
    rig.player().heading = c.heading;
    rig.hold(c.keys);
    player_controls(rig.game);
    EXPECT_EQ(rig.player().heading, c.after) << c.heading;
  }
}

// Heading 0 points up, so thrust gives vy -1 and vx exactly 0. Were the turn applied first, thrust
// at 5 degrees would leave vx near 0.09.
TEST(PlayerFlight, ThrustUsesTheHeadingFromBeforeTheTurn) {
  FlightRig rig;
  rig.hold({scan::kUp, scan::kRight});
  player_controls(rig.game);
  EXPECT_EQ(rig.player().vx, 0);
  EXPECT_EQ(rig.player().vy, -1);
  EXPECT_EQ(rig.player().heading, 5);

  FlightRig both;
  both.player().heading = 30;
  both.hold({scan::kUp, scan::kDown});
  player_controls(both.game);
  EXPECT_NEAR(both.player().vx, 0, 1e-6);
  EXPECT_NEAR(both.player().vy, 0, 1e-6);
}

TEST(PlayerFlight, BrakeOncePerPress) {
  FlightRig rig;
  rig.player().vx = 9;
  rig.player().vy = -6;
  // Each press keeps two thirds of the speed: 9, 6, 4, 8/3. The release re-arms the brake for the
  // next round.
  for (int n = 0; n < 3; ++n) {
    rig.press(scan::kPgDn);
    player_controls(rig.game);
    player_controls(rig.game);  // still held: no second brake
    rig.release(scan::kPgDn);
  }
  EXPECT_FLOAT_EQ(rig.player().vx, 9.0f * 8 / 27);
  EXPECT_FLOAT_EQ(rig.player().vy, -6.0f * 8 / 27);
}

TEST(PlayerFlight, TheBoundIsASquare) {
  FlightRig rig;
  rig.player().heading = 45;
  rig.hold({scan::kUp});
  // Thirty thrusts at 45 degrees would add up to about 21 on each axis. Each axis is cut to 11 by
  // itself; a limit on total speed would leave about 7.8.
  for (int n = 0; n < 30; ++n) player_controls(rig.game);
  EXPECT_EQ(rig.player().vx, 11);
  EXPECT_EQ(rig.player().vy, -11);
}

// A step is velocity times time_step over ten: 150 + 5 * 2 / 10 = 151.
TEST(PlayerFlight, MovesAndBouncesWithFullSpeed) {
  struct Case {
    float x, y, vx, vy, time_step, x2, y2, vx2, vy2;
  };
  const Case cases[] = {
      {307.8f, 100, 11, 0, 4, 310, 100, -11, 0},  // 312.2: back to the wall
      {150, 12, 0, -11, 3, 150, 10, 0, 11},
      {11, 189, -11, 11, 2, 10, 190, 11, -11},
      {150, 100, 5, -5, 2, 151, 99, 5, -5},
  };
  for (const Case& c : cases) {
    FlightRig rig;
    rig.game.battle.time_step = c.time_step;
    rig.player() = PlaneRecord{0, c.x, c.y, 15, 0, c.vx, c.vy, 10, 1};
    player_movement(rig.game);
    EXPECT_FLOAT_EQ(rig.player().x, c.x2) << c.x;
    EXPECT_FLOAT_EQ(rig.player().y, c.y2) << c.x;
    EXPECT_EQ(rig.player().vx, c.vx2) << c.x;
    EXPECT_EQ(rig.player().vy, c.vy2) << c.x;
    EXPECT_EQ(rig.player().state, 0);
  }
}

}  // namespace
}  // namespace varko
