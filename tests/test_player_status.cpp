#include <gtest/gtest.h>

#include "platform/pacing.h"
#include "scores/player_status.h"
#include "tests/scores_fixture.h"
#include "tests/text_cells.h"

namespace varko {
namespace {

using testing::cell_colour;
using testing::ScoresRig;
using testing::screen_text;
using testing::state_for_draw;

// Colour of the bottom bar rows at x, or -1 when the two rows differ.
int bar_pixel(const Screen& screen, int x) {
  const int top = screen.pixel(x, 198);
  return top == screen.pixel(x, 199) ? top : -1;
}

TEST(PlayerStatus, BarGrowsLeftFromTheRightEdgeAndBlanksTheRest) {
  struct Case {
    const char* mode;
    int16_t life;
  } cases[] = {{"ON", 30}, {"ON", 1}, {"???", 40}, {"OFF", 7}};
  for (const auto& c : cases) {
    ScoresRig rig(c.mode);
    auto& screen = rig.game.screen();
    // Left over from a longer bar of the same game.
    screen.fill_box(0, 198, 319, 199, 9);
    rig.game.battle.player.life = c.life;
    rig.game.battle.battle_over = 1;
    player_status(rig.game);

    const int full = c.mode == std::string("ON") ? 30 : 40;
    for (int x = 0; x < 320; ++x) {
      const int want = x >= 320 - 5 * c.life ? 15 : (x >= 320 - 5 * full ? 0 : 9);
      ASSERT_EQ(bar_pixel(screen, x), want) << c.mode << " life " << c.life << " x " << x;
    }
    EXPECT_EQ(screen.pixel(319, 197), 0);
    EXPECT_EQ(rig.game.battle.battle_over, 0);
    EXPECT_EQ(screen_text(screen, 10, 10, 12), std::string(12, ' '));
  }
}

TEST(PlayerStatus, HeadAndCpuEndIsUserBrokenWithABlastOfRadiusZero) {
  ScoresRig rig("???");
  rig.add_opponent(300, 180, 40);  // sits right on the player: hurt even by radius 0
  rig.add_opponent(301, 180, 40);
  rig.keep_answering();
  auto& b = rig.game.battle;
  b.player.life = 0;
  const uint32_t random_before = rig.game.rng().state();
  const uint64_t serial = rig.game.screen().palette_serial();

  player_status(rig.game);

  const auto& screen = rig.game.screen();
  EXPECT_EQ(screen_text(screen, 10, 10, 12), "USER BROKEN!");
  EXPECT_EQ(cell_colour(screen, 10, 10), 15);
  EXPECT_EQ(screen_text(screen, 11, 5, 18), "BUT PLANE IS HURT!");
  EXPECT_EQ(cell_colour(screen, 11, 5), 14);
  // (80 - 0) / 2 = 40 off the one on top; the one a pixel away is spared.
  EXPECT_EQ(b.planes(1).life, 0);
  EXPECT_EQ(b.planes(1).state, 1);
  EXPECT_EQ(b.planes(2).life, 40);
  // No score table in this mode, and the flash leaves the player's entry black.
  EXPECT_NE(screen_text(screen, 1, 13, 12), "Varko TOP 10");
  EXPECT_EQ(screen.palette()[15], (PaletteEntry{0, 0, 0}));
  EXPECT_FALSE(std::filesystem::exists("VARKO.HI"));
  EXPECT_EQ(b.battle_over, 1);
  // The blast draws nothing at random; the one draw is plane 1's blast.
  Random expected;
  expected.set_state(random_before);
  expected.random_unit();
  EXPECT_EQ(rig.game.rng().state(), expected.state());
  // 22 + 64 writes of the red flash and 11 + 32 of plane 1's grey flash.
  EXPECT_EQ(rig.palette_writes_since(serial), 86 + 43);
}

TEST(PlayerStatus, DuelEndIsTwoWinAndTheBlastHurtsWithHalvesToEven) {
  // Radius 35 and 37 take 22.5 and 21.5: 40 - 22.5 = 17.5 and 40 - 21.5 =
  // 18.5 both go to the even 18.
  for (float radius : {35.0f, 37.0f}) {
    ScoresRig rig("OFF");
    rig.add_opponent(300, 180 - radius, 40);  // at the blast's edge
    rig.add_opponent(300, 180 - radius - 1, 40);
    rig.keep_answering();
    auto& b = rig.game.battle;
    b.player.colour = 12;
    b.player.life = -3;
    rig.game.rng().set_state(state_for_draw(45, radius - 35));
    const double start = rig.clock.now();

    player_status(rig.game);

    const auto& screen = rig.game.screen();
    EXPECT_EQ(screen_text(screen, 10, 10, 6), "2 WIN!");
    EXPECT_EQ(cell_colour(screen, 10, 10), 12);
    EXPECT_EQ(b.planes(1).life, 18) << radius;
    EXPECT_EQ(b.planes(2).life, 40) << radius;
    // The hurt plane's bar is redrawn at its new length.
    EXPECT_EQ(screen.pixel(90, 0), 33);
    EXPECT_EQ(screen.pixel(91, 0), 0);
    EXPECT_EQ(rig.game.counters.shared_index, 3);
    EXPECT_EQ(b.battle_over, 1);
    EXPECT_NE(screen_text(screen, 1, 13, 12), "Varko TOP 10");
    // Rings 0..radius at 200 counts each and 86 palette writes at least.
    EXPECT_GE(rig.clock.now() - start, (radius + 1) * pacing::busy_loop(200) + 86 * pacing::kFlashWrite);
  }
}

TEST(PlayerStatus, EndSequenceRunsOncePerGame) {
  // Head vs CPU: the blast takes opponent 1, whose destruction (another one
  // still flies) calls player_status again from inside the end sequence.
  ScoresRig rig("ON");
  rig.add_opponent(305, 180, 1);
  rig.add_opponent(20, 20, 40);
  rig.keep_answering();
  auto& b = rig.game.battle;
  b.player.life = 0;
  const uint64_t serial = rig.game.screen().palette_serial();

  player_status(rig.game);

  EXPECT_EQ(b.planes(1).state, 1);
  EXPECT_EQ(b.battle_over, 1);
  // Red flash 86, grey flash 43, and the table's white and pale yellow:
  // one end sequence, one table.
  EXPECT_EQ(rig.palette_writes_since(serial), 86 + 43 + 2);
  EXPECT_EQ(screen_text(rig.game.screen(), 15, 1, 11), "Try Again!!");

  // A later call in the same game only redraws the bar.
  rig.game.screen().clear_screen();
  const uint64_t again = rig.game.screen().palette_serial();
  const uint32_t random_state = rig.game.rng().state();
  const double now = rig.clock.now();
  player_status(rig.game);
  EXPECT_EQ(rig.palette_writes_since(again), 0);
  EXPECT_EQ(rig.game.rng().state(), random_state);
  EXPECT_EQ(rig.clock.now(), now);
  EXPECT_EQ(screen_text(rig.game.screen(), 10, 10, 12), std::string(12, ' '));
  EXPECT_EQ(b.battle_over, 1);
}

}  // namespace
}  // namespace varko
