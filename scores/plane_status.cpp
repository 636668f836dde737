/*
 * Redraws an opponent's life bar and, once its life is gone, plays an explosion that can also hurt
 * the player, then resumes the fight or ends the stage. Control runs from plane_status through
 * destroy_plane to player_status, whose end sequence can call plane_status for other planes, so
 * these calls nest over one shared battle state. plane_status clears battle_over on entry, so
 * player_status must run afterwards for a dead player's game to stay ended.
 */
#include "scores/plane_status.h"

#include <cmath>

#include "core/plane_drawing.h"
#include "core/waits.h"
#include "platform/numbers.h"
#include "platform/pacing.h"
#include "scores/player_status.h"

namespace varko {

namespace {

// Outside the duel a random_unit of 0.5 gives 20 + 25 = 45. A radius above 80 would turn the
// damage in destroy_plane negative and add life.
float plane_blast_radius(Game& game) {
  if (game.menu.mode() == GameMode::kHeadVsHead) return whole(game.rng().random_unit() * 45) + 35;
  return whole(game.rng().random_unit() * 40) + 25;
}

void show_stage_clear(Game& game) {
  auto& screen = game.screen();
  const auto& battle = game.battle;
  screen.locate(10, 15);
  screen.print_text("Start Clear!", true);
  screen.set_text_colour(10);
  screen.locate(11, 6);
  // No shot fired (the player's own blast took the last plane) reads 0 %.
  screen.print_using("Shooting Rate:####/####(###%)",
                     {battle.shots_hit, battle.shots_fired, shooting_percent(battle.shots_hit, battle.shots_fired)},
                     true);
  screen.set_text_colour(15);
  screen.locate(12, 8);
  screen.print_text("fire to warp to next stage.", true);
  wait_for_key(game);
}

void destroy_plane(Game& game, int16_t index) {
  auto& screen = game.screen();
  auto& battle = game.battle;

  erase_plane(game, index);
  // Marked before the blast: plane_status returns early on state 1, so a nested call cannot
  // destroy this plane again.
  battle.planes(index).state = 1;
  const float radius = plane_blast_radius(game);
  const float x = battle.planes(index).x;
  const float y = battle.planes(index).y;
  const int colour = battle.planes(index).colour;

  for (float r = 0; r <= radius; r += 1) {
    screen.draw_circle(x, y, r, colour);
    game.elapse(pacing::busy_loop(50));
  }

  auto& player = battle.player;
  const float dx = std::fabs(x - player.x);
  const float dy = std::fabs(y - player.y);
  // The damage depends on the radius, not on the distance: 60 costs 10 life, 30 costs 25.
  if (std::sqrt(dx * dx + dy * dy) <= radius && player.life > 0) {
    player.life = to_int16(player.life - (80 - radius) / 2);
    draw_player(game);
    player_status(game);
  }

  // Destroyed planes count with what life they were left with.
  float life_sum = 0;
  const int16_t last = to_int16(battle.stage);
  for (int16_t j = 1; j <= last; ++j) life_sum += battle.planes(j).life;

  // Grey flash of the plane's colour; the entry is left all but black.
  for (int c = 0; c <= 60; c += 6) {
    screen.set_palette_entry(colour, c * 65536 + c * 256 + c);
    game.elapse(pacing::kFlashWrite);
  }
  for (int c = 63; c >= 1; c -= 2) {
    screen.set_palette_entry(colour, c * 65536 + c * 256 + c);
    game.elapse(pacing::kFlashWrite);
  }
  for (float r = radius; r >= 0; r -= 1) screen.draw_circle(x, y, r, 0);

  if (life_sum > 0) {
    for (int16_t j = 1; j <= last; ++j) {
      if (battle.planes(j).state != 0) continue;
      draw_plane(game, j);
      plane_status(game, j);
    }
    draw_player(game);
    // Has to follow the plane_status calls above, which reset battle_over; for a dead player this
    // sets it again.
    player_status(game);
    return;
  }

  screen.set_text_colour(player.colour);
  const GameMode mode = game.menu.mode();
  if (mode == GameMode::kHeadVsCpu || (mode == GameMode::kHeadAndCpuVsHead && battle.battle_over == 0)) {
    show_stage_clear(game);
  } else {
    wait_for_key(game);
    battle.battle_over = 1;
  }
}

}  // namespace

void plane_status(Game& game, float i) {
  auto& battle = game.battle;
  battle.battle_over = 0;
  const int16_t index = to_int16(i);
  const auto& plane = battle.planes(index);
  if (plane.state == 1) return;

  auto& screen = game.screen();
  const float top = 3 * i - 3;
  // Black goes over the full width first, or lost life would stay visible. With life_setting 20
  // and life 12 the boxes reach x 100 and 60.
  screen.fill_box(0, top, 5 * game.menu.life_setting, top + 1, 0);
  screen.fill_box(0, top, 5 * static_cast<float>(plane.life), top + 1, plane.colour);
  if (plane.life > 0) return;

  destroy_plane(game, index);
}

}  // namespace varko
