#include "battle/shots.h"

#include <cmath>
#include <string>

#include "battle/stage.h"
#include "core/control.h"
#include "core/plane_drawing.h"
#include "core/waits.h"
#include "platform/numbers.h"
#include "platform/pacing.h"
#include "platform/run_error.h"
#include "scores/plane_status.h"
#include "scores/player_status.h"

namespace varko {

namespace {

bool outside_area(const PlaneRecord& shot) { return shot.x > 315 || shot.x < 5 || shot.y < 5 || shot.y > 195; }

// Strictly inside the hit box of the target's kind.
bool hits(const Game& game, const PlaneRecord& shot, const PlaneRecord& target) {
  const int m = target.mark;
  const auto& sx = game.tuning.hit_scale_x;
  const auto& sy = game.tuning.hit_scale_y;
  if (m < 0 || m >= static_cast<int>(sx.size())) raise_error(kSubscriptOutOfRange);
  const float unit = game.battle.hit_unit;
  return std::fabs(shot.x - target.x) < sx[static_cast<std::size_t>(m)] * unit &&
         std::fabs(shot.y - target.y) < sy[static_cast<std::size_t>(m)] * unit;
}

void end_if_over(Game& game) {
  if (game.battle.battle_over == 1) {
    wait_for_key(game);
    game.platform.clock.settle();  // the keys of the battle are final before it is left
    throw BackToTitle{};
  }
}

// A pad shakes once for a hit, not again when the hit is played again.
void signal_hit(Game& game, int pilot) {
  if (!game.platform.clock.rerunning()) game.platform.pilots.pilot_hit(pilot);
}

// The fifth hit of a streak: the background goes up to full and back down to
// black, in one of the three primaries (unit 1 red, 65536 blue).
void flash(Game& game, int32_t unit) {
  auto& screen = game.screen();
  for (int level = 0; level <= 63; level += 7) {
    screen.set_palette_entry(0, unit * level);
    game.elapse(pacing::kFlashWrite);
  }
  for (int level = 63; level >= 0; level -= 3) {
    screen.set_palette_entry(0, unit * level);
    game.elapse(pacing::kFlashWrite);
  }
}

std::string digits(float value) { return Screen::number_text(value).substr(1); }

void gun_hit(Game& game, int j, long s) {
  auto& b = game.battle;
  auto& screen = game.screen();
  const PlaneRecord shot = b.gun_shots(s);
  b.planes_prev(j) = b.planes(j);
  erase_plane(game, static_cast<float>(j));
  auto& plane = b.planes(j);
  plane.x = shot.vx * game.tuning.shot_speed * 4 + plane.x;
  plane.y = shot.vy * game.tuning.shot_speed * 4 + plane.y;
  draw_plane(game, static_cast<float>(j));
  b.player_streak_hits = b.player_streak_hits + 1;
  const float c = b.player_streak_hits;
  b.score = b.score + c;
  start_explosion(game, shot.x - c, shot.y - c, c * 2);
  b.shots_hit = b.shots_hit + 1;
  game.play_effect(SoundEffect::kHit, 1);
  if (j == 1 && game.menu.mode() != GameMode::kHeadVsCpu) signal_hit(game, 2);  // the second human's plane
  b.planes(j).life = to_int16(b.planes(j).life - c);
  b.player_streak_timer = b.player_streak_timer + 8;
  if (b.player_streak_timer > 35) b.player_streak_timer = 35;
  screen.set_text_colour(b.player.colour);
  screen.locate(24, 1);
  screen.print_text(" ", false);
  screen.locate(24, 1);
  screen.print_text(digits(c), false);
  if (c >= 5) {
    b.player_streak_hits = 1;
    flash(game, 65536);
  }
  plane_status(game, static_cast<float>(j));
  end_if_over(game);
}

void laser_hit(Game& game, int i, long s) {
  auto& b = game.battle;
  auto& screen = game.screen();
  const PlaneRecord shot = b.laser_shots(i, s);
  b.player_prev = b.player;
  erase_player(game);
  b.player.x = shot.vx * game.tuning.shot_speed * 4 + b.player.x;
  b.player.y = shot.vy * game.tuning.shot_speed * 4 + b.player.y;
  draw_player(game);
  b.streak_hits(i) = b.streak_hits(i) + 1;
  const float c = b.streak_hits(i);
  start_explosion(game, shot.x - c, shot.y - c, c * 2);
  b.player.life = to_int16(b.player.life - c);
  game.play_effect(SoundEffect::kHit2, 7);
  signal_hit(game, 1);
  b.streak_timer(i) = b.streak_timer(i) + 8;
  if (b.streak_timer(i) > 35) b.streak_timer(i) = 35;
  if (game.menu.mode() == GameMode::kHeadVsHead) {
    screen.set_text_colour(b.planes(i).colour);
    screen.locate(i, 40);
    screen.print_text(" ", true);
    screen.locate(i, 40);
    screen.print_text(digits(c), true);
  }
  if (c >= 5) {
    b.streak_hits(i) = 1;
    flash(game, 1);
  }
  player_status(game);
  end_if_over(game);
}

// The last shot takes the freed entry; the order of the rest is not kept.
void remove_gun_shot(BattleState& b, long s) {
  b.gun_shots(s) = b.gun_shots(static_cast<long>(b.gun_count));
  b.gun_count = b.gun_count - 1;
}

void remove_laser_shot(BattleState& b, int i, long s) {
  b.laser_shots(i, s) = b.laser_shots(i, static_cast<long>(b.laser_count(i)));
  b.laser_count(i) = b.laser_count(i) - 1;
}

// One run over the gun shots; true when a shot ended and the run starts over
// from the first shot.
bool gun_run(Game& game) {
  auto& b = game.battle;
  auto& screen = game.screen();
  const long n = static_cast<long>(b.gun_count);
  const int stage = to_int16(b.stage);
  for (long s = 1; s <= n; ++s) {
    auto& shot = b.gun_shots(s);
    screen.draw_circle(shot.x, shot.y, 1, 0);
    shot.x = shot.vx * game.tuning.shot_speed * 2 * b.time_step + shot.x;
    shot.y = shot.vy * game.tuning.shot_speed * 2 * b.time_step + shot.y;
    for (int j = 1; j <= stage; ++j) {
      if (b.planes(j).state != 0) continue;
      if (hits(game, shot, b.planes(j))) {
        gun_hit(game, j, s);
        remove_gun_shot(b, s);
        return true;
      }
      if (outside_area(shot)) {
        remove_gun_shot(b, s);
        return true;
      }
      screen.draw_circle(shot.x, shot.y, 1, b.player.colour);
    }
  }
  return false;
}

// Likewise for the lasers of opponent i.
bool laser_run(Game& game, int i) {
  auto& b = game.battle;
  auto& screen = game.screen();
  const long n = static_cast<long>(b.laser_count(i));
  for (long s = 1; s <= n; ++s) {
    auto& shot = b.laser_shots(i, s);
    screen.draw_circle(shot.x, shot.y, 1, 0);
    shot.x = shot.vx * game.tuning.shot_speed * b.time_step + shot.x;
    shot.y = shot.vy * game.tuning.shot_speed * b.time_step + shot.y;
    if (hits(game, shot, b.player)) {
      laser_hit(game, i, s);
      remove_laser_shot(b, i, s);
      return true;
    }
    if (outside_area(shot)) {
      remove_laser_shot(b, i, s);
      return true;
    }
    screen.draw_circle(shot.x, shot.y, 1, b.planes(i).colour);
  }
  return false;
}

}  // namespace

void gun_shot_pass(Game& game) {
  while (game.battle.gun_count > 0 && gun_run(game)) {}
}

void laser_shot_pass(Game& game) {
  auto& b = game.battle;
  const int stage = to_int16(b.stage);
  for (int i = 1; i <= stage; ++i) {
    // A plane whose life is gone leaves its lasers where they stand.
    while (b.planes(i).life > 0 && b.laser_count(i) > 0 && laser_run(game, i)) {}
  }
}

}  // namespace varko
