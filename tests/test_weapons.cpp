/*
 * Checks the limits on shots in flight, the course a new shot takes and the sounds that go with
 * it. The gun is fired through held keys and whole frames, the laser by calling fire_laser
 * directly, and both tests then read the battle's counters and the recorded sound calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "battle/stage.h"
#include "battle/weapons.h"
#include "platform/keyboard.h"
#include "tests/battle_rig.h"

namespace varko {
namespace {

using testing::BattleRig;

// Counts the sample_play calls whose second argument is this sample number.
long samples_played(const RecordingSoundKit& kit, long sample) {
  const auto calls = kit.named("sample_play");
  return std::count_if(calls.begin(), calls.end(), [&](const SoundCall& c) { return c.args[1] == sample; });
}
constexpr long kGunSample = 98, kLaserSample = 95;

TEST(Gun, FourteenShotsAtStageOneOfHeadVsCpu) {
  BattleRig rig;
  rig.start_stage(1);
  auto& b = rig.game.battle;
  b.planes(1).x = 20;  // well away from the line of fire
  b.planes(1).y = 20;
  b.player.life = 30000;
  // Drops whatever was recorded up to here, so that only the shots are counted.
  rig.sound.calls.clear();
  rig.press(scan::kEnd);
  for (int frame = 1; frame <= 15; ++frame) {
    run_frame(rig.game);
    // One shot a frame while the key is held: frame 14 brings the fourteenth, and frame 15 adds
    // none.
    EXPECT_EQ(b.gun_count, std::min(frame, 14)) << frame;
  }
  EXPECT_EQ(b.shots_fired, 14);
  EXPECT_EQ(samples_played(rig.sound, kGunSample), 14);
  // Each shot flies straight up from where the player stood.
  for (int k = 1; k <= 14; ++k) EXPECT_EQ(b.gun_shots(k).x, 300);
}

TEST(Laser, FiresAlongTheHeadingUpToTheLimit) {
  BattleRig rig;
  rig.start_stage(2);
  auto& b = rig.game.battle;
  b.planes(2) = PlaneRecord{0, 150, 90, 34, 90, 7, -4, 40, 1};
  rig.sound.calls.clear();
  fire_laser(rig.game, 2);
  ASSERT_EQ(b.laser_count(2), 1);
  const auto& shot = b.laser_shots(2, 1);
  // The same rounded pi as the game's is needed, because vx and vy are compared exactly.
  const float a = 90 * 3.14f / 180;
  // The plane's own speed is not added.
  EXPECT_EQ(shot.x, 150);
  EXPECT_EQ(shot.y, 90);
  EXPECT_EQ(shot.vx, std::sin(a));
  EXPECT_EQ(shot.vy, -std::cos(a));
  // One step along heading 90 goes from x 150 to 151 with y practically unchanged, drawn in the
  // plane's colour 34.
  EXPECT_EQ(rig.platform.screen.pixel(151, 90), 34);
  // With the first shot that makes 21 calls. The six beyond the limit of 15 add no shot and play
  // no sound.
  for (int n = 0; n < 20; ++n) fire_laser(rig.game, 2);
  EXPECT_EQ(b.laser_count(2), 15);
  EXPECT_EQ(b.laser_count(1), 0);
  EXPECT_EQ(samples_played(rig.sound, kLaserSample), 15);
  EXPECT_EQ(b.shots_fired, 0);  // lasers count nothing towards the rate
}

}  // namespace
}  // namespace varko
