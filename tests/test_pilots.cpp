#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "battle/pilots.h"
#include "platform/keyboard.h"
#include "tests/battle_rig.h"

namespace varko {
namespace {

using testing::BattleRig;
using testing::Replay;

TEST(ComputerPilot, TargetFollowsTheFirstRuleThatApplies) {
  struct Case {
    float x, y, n, offset;
  };
  // The player stands at 160, 100.
  const Case cases[] = {
      {200, 100, 48, 246},  // level, to the right
      {100, 129, 48, 66},   // 29 below still counts as level, to the left
      {160, 130, 48, -24},  // 30 below: no longer level; straight below
      {189, 50, 48, 156},   // 29 across: above the player
      {190, 60, 70, 145},   // 30 across, 40 up: the vertical distance wins
      {260, 140, 70, 235},  // far right
      {60, 140, 70, 55},    // far left
      {200, 200, 70, -34},  // far below
      {200, 140, 70, -34},  // equal distances go to the vertical rule
  };
  uint32_t seed = 777;
  for (const Case& c : cases) {
    BattleRig rig;
    rig.game.battle.player.x = 160;
    rig.game.battle.player.y = 100;
    PlaneRecord plane;
    plane.x = c.x;
    plane.y = c.y;
    rig.game.rng().set_state(seed);
    Replay replay(seed);
    EXPECT_EQ(cpu_target_heading(rig.game, plane), replay.whole_of(c.n) + c.offset) << c.x << "," << c.y;
    seed += 99991;
  }
}

TEST(ComputerPilot, TurnsWithTwoTestsAndNoSeam) {
  struct Case {
    int16_t heading;
    float target;
    int16_t after;
  };
  // clang-format off
  const Case cases[] = {
      {85, 90, 85},    // up to 95 and straight back
      {95, 90, 85},    // goes past the target
      {5, -10, 355},   // a negative target: the long way round
      {355, -10, 345},
      {0, -24, 350},
      {100, 300, 110},
      {355, 360, 355},  // 365 is above the target, back to 355
      {360, 0, 350},
      {200, 200, 200},  // on target: neither test passes
  };
  // clang-format on
  for (const Case& c : cases) {
    PlaneRecord plane;
    plane.heading = c.heading;
    cpu_turn(plane, c.target, 10);
    EXPECT_EQ(plane.heading, c.after) << c.heading << " to " << c.target;
  }
}

// A random state whose draws satisfy the test.
uint32_t find_state(const std::function<bool(Replay&)>& wanted) {
  for (uint32_t s = 1;; s += 101) {
    Replay replay(s);
    if (wanted(replay)) return s;
  }
}

TEST(ComputerPilot, OneActionPerDecision) {
  enum Action { kFire, kIdle, kSteer, kForward, kReverse };
  struct Case {
    Action action;
    int low, high;
  };
  for (const Case c : {Case{kFire, 15, 34}, {kIdle, 15, 34}, {kSteer, 1, 8}, {kForward, 9, 11}, {kReverse, 12, 14}}) {
    BattleRig rig;
    rig.start_stage(1);
    auto& b = rig.game.battle;
    b.player = PlaneRecord{0, 300, 180, 15, 0, 0, 0, 30, 1};
    b.planes(1) = PlaneRecord{0, 100, 100, 33, 40, 1, 2, 40, 1};
    const uint32_t s = find_state([&](Replay& r) {
      const float d = r.whole_of(34) + 1;
      if (d < c.low || d > c.high) return false;
      if (c.action == kFire) return r.whole_of(3) == 0;
      if (c.action == kIdle) return r.whole_of(3) != 0;
      return true;
    });
    Replay replay(s);
    const float d = replay.whole_of(34) + 1;
    rig.sound.calls.clear();
    rig.game.rng().set_state(s);
    cpu_pilot_turn(rig.game, 1);
    EXPECT_EQ(rig.game.counters.decision, d);
    const auto& plane = b.planes(1);
    const float a = 40 * 3.14f / 180;
    PlaneRecord expected{0, 100, 100, 33, 40, 1, 2, 40, 1};
    switch (c.action) {
      case kFire:
      case kIdle: replay.unit(); break;
      case kSteer:
        // dx 200 > dy 80, player to the right.
        cpu_turn(expected, replay.whole_of(70) + 55, 10);
        break;
      case kForward:
        expected.vx = 1 + std::sin(a);
        expected.vy = 2 - std::cos(a);
        break;
      case kReverse:
        expected.vx = 1 - std::sin(a);
        expected.vy = 2 + std::cos(a);
        break;
    }
    EXPECT_EQ(plane, expected) << c.action;
    EXPECT_EQ(b.laser_count(1), c.action == kFire ? 1 : 0);
    EXPECT_EQ(rig.sound.named("sample_play").size(), c.action == kFire ? 1u : 0u);
    EXPECT_EQ(rig.game.rng().state(), replay.state) << c.action;
  }
}

TEST(ComputerPilot, APlaneWithoutLifeDrawsNothing) {
  BattleRig rig;
  rig.start_stage(1);
  rig.game.battle.planes(1).life = 0;
  const auto before = rig.game.battle.planes(1);
  const uint32_t state = rig.game.rng().state();
  cpu_pilot_turn(rig.game, 1);
  EXPECT_EQ(rig.game.rng().state(), state);
  EXPECT_EQ(rig.game.battle.planes(1), before);
}

TEST(SecondPilot, KeysFlyPlaneOneOnlyInTheModesWithASecondHuman) {
  struct Case {
    const char* mode;
    bool flown;
  };
  for (const Case c : {Case{"ON", false}, {"OFF", true}, {"???", true}}) {
    BattleRig rig(c.mode);
    rig.start_stage(1);
    auto& b = rig.game.battle;
    // Shot down, yet still on the keys.
    b.planes(1) = PlaneRecord{1, 100, 100, 33, 2, 9, 3, -3, 1};
    for (int key : {scan::kW, scan::kA, scan::kS, scan::kTab}) rig.press(key);
    const uint32_t state = rig.game.rng().state();
    opponent_control(rig.game);
    // No computer pilot has flown plane 1: no draw was taken.
    EXPECT_EQ(rig.game.rng().state(), state) << c.mode;
    const auto& plane = b.planes(1);
    if (!c.flown) {
      EXPECT_EQ(plane, (PlaneRecord{1, 100, 100, 33, 2, 9, 3, -3, 1}));
      EXPECT_EQ(b.laser_count(1), 0);
      continue;
    }
    // Thrust at heading 2, then the turn to 357, then the brake.
    const float a = 2 * 3.14f / 180;
    const float vx = 9 + std::sin(a), vy = 3 - std::cos(a);
    EXPECT_EQ(plane.heading, 357) << c.mode;
    EXPECT_FLOAT_EQ(plane.vx, vx - vx / 3) << c.mode;
    EXPECT_FLOAT_EQ(plane.vy, vy - vy / 3) << c.mode;
    EXPECT_EQ(b.laser_count(1), 1) << c.mode;
    // S brakes once per press; Tab fires in every frame.
    opponent_control(rig.game);
    EXPECT_FLOAT_EQ(b.planes(1).vx, vx - vx / 3 + std::sin(357 * 3.14f / 180)) << c.mode;
    EXPECT_EQ(b.laser_count(1), 2) << c.mode;
  }
}

TEST(OpponentMovement, BoundMoveAndBounce) {
  struct Case {
    float x, y, vx, vy, time_step, x2, y2, vx2, vy2;
  };
  const Case cases[] = {
      {309, 100, 11, 0, 4, 310, 100, -11, 0},          // 313.4: back to the wall, turned
      {100, 100, 15, -20, 2, 102.2f, 97.8f, 11, -11},  // bound first
      {10.5f, 10.5f, -11, -11, 3, 10, 10, 11, 11},    {300, 189, 0, 11, 2, 300, 190, 0, -11},
      {200, 150, -3, 4, 4, 198.8f, 151.6f, -3, 4},
  };
  for (const Case& c : cases) {
    BattleRig rig;
    auto& b = rig.game.battle;
    b.stage = 1;
    b.time_step = c.time_step;
    b.planes(1) = PlaneRecord{0, c.x, c.y, 33, 0, c.vx, c.vy, 10, 1};
    b.planes_prev(1) = b.planes(1);
    opponent_movement(rig.game);
    const auto& p = b.planes(1);
    EXPECT_FLOAT_EQ(p.x, c.x2) << c.x;
    EXPECT_FLOAT_EQ(p.y, c.y2) << c.x;
    EXPECT_EQ(p.vx, c.vx2) << c.x;
    EXPECT_EQ(p.vy, c.vy2) << c.x;
  }
}

TEST(OpponentMovement, APlaneWithoutLifeMovesUnseen) {
  BattleRig rig;
  auto& b = rig.game.battle;
  b.stage = 2;
  b.time_step = 2;
  b.planes(1) = PlaneRecord{0, 100, 100, 33, 0, 5, 0, 0, 1};
  b.planes(2) = PlaneRecord{0, 200, 100, 34, 0, 0, 0, 10, 1};
  b.planes_prev(1) = b.planes(1);
  b.planes_prev(2) = b.planes(2);
  opponent_movement(rig.game);
  EXPECT_EQ(b.planes(1).x, 101);
  EXPECT_EQ(rig.count_colour(33), 0);
  EXPECT_GT(rig.count_colour(34), 20);
}

}  // namespace
}  // namespace varko
