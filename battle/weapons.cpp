/*
 * Adds a shot to the player's table or an opponent's while its count is below the menu's limit,
 * then sounds and draws it; the passes in shots.cpp move and remove it.
 */
#include "battle/weapons.h"

#include <cmath>

#include "platform/numbers.h"

namespace varko {

namespace {

// A shot flies along the heading it was fired with; the plane's own speed is
// not added.
void aim(PlaneRecord& shot, const PlaneRecord& from) {
  const float a = static_cast<float>(from.heading) * 3.14f / 180.0f;
  shot.x = from.x;
  shot.y = from.y;
  // Heading 0 points up the screen, where y shrinks: it gives (0, -1), and 90 gives nearly (1, 0).
  shot.vx = std::sin(a);
  shot.vy = -std::cos(a);
}

}  // namespace

void fire_gun(Game& game) {
  auto& b = game.battle;
  if (b.gun_count >= game.menu.player_guns) return;
  game.play_effect(SoundEffect::kGun, 1);
  b.shots_fired = b.shots_fired + 1;
  // Entries count from 1, so the raised count is the new shot's index: after two shots, entry 3.
  b.gun_count = b.gun_count + 1;
  auto& shot = b.gun_shots(static_cast<long>(b.gun_count));
  aim(shot, b.player);
  game.screen().draw_circle(shot.x, shot.y, 1, b.player.colour);
}

void fire_laser(Game& game, int i) {
  auto& b = game.battle;
  if (b.laser_count(i) >= game.menu.guns_setting) return;
  game.play_effect(SoundEffect::kLaser, 1);
  b.laser_count(i) = b.laser_count(i) + 1;
  const auto& plane = b.planes(i);
  auto& shot = b.laser_shots(i, static_cast<long>(b.laser_count(i)));
  aim(shot, plane);
  // Radius 1 matches the circle laser_run erases before moving the shot.
  game.screen().draw_circle(shot.x, shot.y, 1, plane.colour);
}

}  // namespace varko
