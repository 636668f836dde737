/*
 * Redraws the player's life bar and, when no life is left, plays the closing explosion and
 * messages. That blast can hurt planes through plane_status, which may destroy one and come back
 * into player_status; end_sequence_done, kept in the shared battle state, stops the sequence from
 * starting again. shooting_percent and rank_suffix only work out values for display.
 */
#include "scores/player_status.h"

#include <cmath>

#include "core/plane_drawing.h"
#include "core/waits.h"
#include "platform/numbers.h"
#include "platform/pacing.h"
#include "scores/plane_status.h"

namespace varko {

namespace {

// The bar is anchored at the right edge and shrinks towards it: life 20 spans x 220 to 320.
void draw_player_bar(Game& game) {
  auto& screen = game.screen();
  const auto& player = game.battle.player;
  const float full = game.menu.mode() == GameMode::kHeadVsCpu ? game.menu.solo_life : game.menu.life_setting;
  screen.fill_box(320, 198, 320 - 5 * full, 200, 0);
  screen.fill_box(320, 198, 320 - 5 * static_cast<float>(player.life), 200, player.colour);
}

// In the remaining mode the radius is 0, so end_of_game draws a single circle and can hurt only a
// plane at the player's exact position.
float player_blast_radius(Game& game) {
  const GameMode mode = game.menu.mode();
  if (mode == GameMode::kHeadVsCpu) return whole(game.rng().random_unit() * 25) + 15;
  if (mode == GameMode::kHeadVsHead) return whole(game.rng().random_unit() * 45) + 35;
  return 0;
}

void end_of_game(Game& game) {
  auto& screen = game.screen();
  auto& battle = game.battle;
  const bool duel = game.menu.mode() == GameMode::kHeadVsHead;

  screen.locate(10, 10);
  if (duel) {
    screen.set_text_colour(battle.player.colour);
    screen.print_text("2 WIN!", true);
  } else {
    screen.set_text_colour(15);
    screen.print_text("USER BROKEN!", true);
  }

  const float blast_radius = player_blast_radius(game);
  for (float r = 0; r <= blast_radius; r += 1) {
    screen.draw_circle(battle.player.x, battle.player.y, r, battle.player.colour);
    game.elapse(pacing::busy_loop(200));
  }

  // Red swells and dies in the player's colour; the entry stays black.
  for (int c = 0; c <= 63; c += 3) {
    screen.set_palette_entry(battle.player.colour, c);
    game.elapse(pacing::kFlashWrite);
  }
  for (int c = 63; c >= 0; --c) {
    screen.set_palette_entry(battle.player.colour, c);
    game.elapse(pacing::kFlashWrite);
  }

  // The blast hurts opponents close by. The loop counts with the shared
  // counter, as the rest of the game's loops do.
  const int16_t n = to_int16(battle.stage);
  auto& i = game.counters.shared_index;
  for (i = 1; i <= n; ++i) {
    const auto& plane = battle.planes(i);
    const float dx = std::fabs(plane.x - battle.player.x);
    const float dy = std::fabs(plane.y - battle.player.y);
    const float d = std::sqrt(dx * dx + dy * dy);
    if (d <= blast_radius && plane.life > 0) {
      screen.locate(11, 5);
      screen.set_text_colour(14);
      screen.print_text("BUT PLANE IS HURT!", true);
      // The copy keeps the next three lines on the same plane even if a call among them moves the
      // shared counter.
      const int16_t index = i;
      battle.planes(index).life = to_int16(plane.life - (80 - blast_radius) / 2);
      draw_plane(game, index);
      plane_status(game, index);
      wait_for_key(game);
    }
  }

  wait_for_key(game);
  if (game.menu.mode() == GameMode::kHeadVsCpu) show_score_table(game);
}

}  // namespace

void player_status(Game& game) {
  auto& battle = game.battle;
  battle.battle_over = 0;
  draw_player_bar(game);
  if (battle.player.life > 0) return;

  // One end per game: a call from a destruction that follows (or happens
  // inside) the end sequence only keeps the game ended.
  if (!battle.end_sequence_done) {
    // Set before the sequence starts, because end_of_game can reach this function again through
    // plane_status and destroy_plane; set afterwards, the nested call would start a second ending.
    battle.end_sequence_done = true;
    end_of_game(game);
  }
  battle.battle_over = 1;
}

// With no shots the division would be by zero; 3 hits from 4 shots give 75.
float shooting_percent(float hits, float shots) {
  if (shots == 0) return 0;
  return hits / shots * 100;
}

// The suffix follows the last character of the printed number: 2 gives nd, 10 gives th.
std::string rank_suffix(float rank) {
  const std::string text = Screen::number_text(rank);
  if (text.back() == '2') return "nd";
  if (text.back() == '1') return "st";
  return "th";
}

}  // namespace varko
