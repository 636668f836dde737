/*
 * Checks how a plane's record becomes drawing text and then pixels. The first test compares the
 * move and shape strings alone; the others draw on a rig's screen and count pixels of the plane's
 * colour, so they hold whatever the text looks like. Drawing reads the current record and erasing
 * the previous one, so the previous record must be saved before the plane moves.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/plane_drawing.h"
#include "tests/battle_rig.h"

namespace varko {
namespace {

using testing::BattleRig;

const std::string kOutline =
    "NM+2,+11 M -2,+11 M -2,0 M +0,+6 M -7,-3 M +0,+3 M +10,+9 M+1,+0 M+10,-9 M-0,-3 M-7,+3 M +0,-6 M -2,0";

TEST(PlaneDrawing, TextsAreBuiltFromTheRecord) {
  struct Case {
    float x, y;
    int16_t heading, colour;
    // -1 keeps the plane's own colour; 0 replaces it, so C35 becomes C0 and the rest of the text
    // stays the same.
    int erase_colour;
    const char* move;
    const char* shape_head;
  };
  // The angle after TA is 360 less the heading: 90 gives 270, 45 gives 315, and 0 gives 360 rather
  // than 0.
  const Case cases[] = {
      {123.7f, 45.2f, 90, 35, -1, "bm123,45", "S3TA270C0 U17C35"},  // the worked example
      {123.7f, 45.2f, 90, 35, 0, "bm123,45", "S3TA270C0 U17C0"},    // its erasure
      {300, 180, 0, 15, -1, "bm300,180", "S3TA360C0 U17C15"},
      {10, 10, 360, 33, -1, "bm10,10", "S3TA0C0 U17C33"},
      // Pushed past the edge: the whole part -3 loses its sign, as it always did.
      {-2.4f, 7.9f, 45, 40, -1, "bm3,7", "S3TA315C0 U17C40"},
  };
  // Shared by all cases, so each call must replace the text left by the one before.
  std::string move, shape;
  for (const Case& c : cases) {
    PlaneRecord plane;
    plane.x = c.x;
    plane.y = c.y;
    plane.heading = c.heading;
    plane.colour = c.colour;
    plane_move_text(move, plane);
    plane_shape_text(shape, plane, c.erase_colour, 3, "C0 U17", kOutline);
    EXPECT_EQ(move, c.move);
    EXPECT_EQ(shape, std::string(c.shape_head) + kOutline);
  }
}

TEST(PlaneDrawing, HeadingZeroAndThreeSixtyDrawTheSamePicture) {
  BattleRig a, b;
  a.game.battle.player = PlaneRecord{0, 160, 100, 15, 0, 0, 0, 10, 1};
  b.game.battle.player = PlaneRecord{0, 160, 100, 15, 360, 0, 0, 10, 1};
  draw_player(a.game);
  draw_player(b.game);
  // Without this, two blank screens would pass as equal.
  EXPECT_GT(a.count_colour(15), 20);
  EXPECT_EQ(a.platform.screen.pixels(), b.platform.screen.pixels());
}

TEST(PlaneDrawing, TheNosePointsAlongTheHeading) {
  struct Case {
    int16_t heading;
    int dx, dy;
  };
  for (const Case c : {Case{0, 0, -1}, {90, 1, 0}, {180, 0, 1}, {270, -1, 0}}) {
    BattleRig rig;
    auto& b = rig.game.battle;
    b.stage = 2;
    b.planes(2) = PlaneRecord{0, 160, 100, 34, c.heading, 0, 0, 10, 1};
    draw_plane(rig.game, 2);
    // The nose lies 12 to 15 pixels out; the tail only 7 behind.
    const int ahead_x = 160 + c.dx * 11, ahead_y = 100 + c.dy * 11;
    const int behind_x = 160 - c.dx * 11, behind_y = 100 - c.dy * 11;
    // At heading 90 this box spans x 167 to 175, and the one behind 147 to 151, clear of the tail
    // at 153.
    EXPECT_GT(rig.count_colour(34, ahead_x - 4, ahead_y - 4, ahead_x + 4, ahead_y + 4), 0) << c.heading;
    EXPECT_EQ(rig.count_colour(34, behind_x - 2, behind_y - 2, behind_x + 2, behind_y + 2), 0) << c.heading;
  }
}

TEST(PlaneDrawing, EraseWorksFromThePreviousRecord) {
  BattleRig rig;
  auto& b = rig.game.battle;
  b.stage = 1;
  b.planes(1) = PlaneRecord{0, 100, 80, 33, 30, 0, 0, 10, 1};
  draw_plane(rig.game, 1);
  // Saved while x is still 100, so the erasure hits the old picture and spares the one at 200.
  b.planes_prev(1) = b.planes(1);
  b.planes(1).x = 200;
  draw_plane(rig.game, 1);
  erase_plane(rig.game, 1);
  EXPECT_EQ(rig.count_colour(33, 0, 0, 150, 199), 0);
  EXPECT_GT(rig.count_colour(33, 151, 0, 319, 199), 20);

  // A stale previous record erases the wrong place and leaves the picture.
  b.player = PlaneRecord{0, 50, 150, 15, 0, 0, 0, 10, 1};
  b.player_prev = PlaneRecord{0, 250, 150, 15, 0, 0, 0, 10, 1};
  draw_player(rig.game);
  erase_player(rig.game);
  EXPECT_GT(rig.count_colour(15, 0, 120, 100, 180), 20);
}

}  // namespace
}  // namespace varko
