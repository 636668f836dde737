/*
 * Flies the opponents in two steps. opponent_control lets computer pilots, the second human or
 * both change headings and velocities, as the game mode decides; opponent_movement then applies
 * the velocities. A computer pilot draws one random action per turn, so it only leans towards the
 * player.
 */
#include "battle/pilots.h"

#include <cmath>

#include "battle/flight.h"
#include "battle/weapons.h"
#include "core/plane_drawing.h"
#include "platform/keyboard.h"
#include "platform/numbers.h"

namespace varko {

namespace {

float draw_whole(Game& game, float n) { return whole(game.rng().random_unit() * n); }

}  // namespace

// Near the straight course when nearly in line with the player, else towards
// closing the larger of the two distances.
float cpu_target_heading(Game& game, const PlaneRecord& plane) {
  const auto& player = game.battle.player;
  const float dx = std::fabs(plane.x - player.x);
  const float dy = std::fabs(plane.y - player.y);
  // Heading 270 is left and 90 right: a plane to the player's right draws from 246 up, around 270,
  // and one to the left around 90.
  if (dy < 30) return plane.x > player.x ? draw_whole(game, 48) + 246 : draw_whole(game, 48) + 66;
  // Down is 180 and up is 0, so the upward draw starts at -24 and can give cpu_turn a negative
  // target.
  if (dx < 30) return plane.y < player.y ? draw_whole(game, 48) + 156 : draw_whole(game, 48) - 24;
  if (dx > dy) return plane.x > player.x ? draw_whole(game, 70) + 235 : draw_whole(game, 70) + 55;
  return plane.y > player.y ? draw_whole(game, 70) - 34 : draw_whole(game, 70) + 145;
}

// Two tests in a row, never across the 0/360 seam: a heading just below its
// target goes up and straight back, a negative target turns the plane the
// long way round.
void cpu_turn(PlaneRecord& plane, float target, float step) {
  // With heading 98, target 100 and step 5, the first test gives 103 and the second 98 again.
  if (plane.heading < target) plane.heading = to_int16(plane.heading + step);
  if (plane.heading > target) plane.heading = to_int16(plane.heading - step);
  if (plane.heading > 360) plane.heading = static_cast<int16_t>(plane.heading - 360);
  if (plane.heading < 0) plane.heading = static_cast<int16_t>(plane.heading + 360);
}

namespace {

void second_pilot(Game& game) {
  auto& keys = game.keys();
  auto& plane = game.battle.planes(1);
  const float turn_step = game.battle.turn_step;
  if (keys.key_held(scan::kW)) thrust(plane, 1.0f);
  if (keys.key_held(scan::kX)) thrust(plane, -1.0f);
  if (keys.key_held(scan::kA)) turn(plane, -turn_step);
  if (keys.key_held(scan::kD)) turn(plane, turn_step);
  if (keys.key_once(scan::kS)) brake(plane);
  if (keys.key_held(scan::kTab)) fire_laser(game, 1);
}

}  // namespace

void cpu_pilot_turn(Game& game, int i) {
  auto& plane = game.battle.planes(i);
  if (plane.life <= 0) return;
  const float d = draw_whole(game, 14 + game.tuning.cpu_idle_weight) + 1;
  game.counters.decision = d;
  // Draws up to 8 steer, 9 to 11 thrust forward and 12 to 14 backward; a larger cpu_idle_weight
  // widens only this last range, making the others rarer.
  if (d >= 15) {
    if (draw_whole(game, 3) + 1 == 1) fire_laser(game, i);
    return;
  }
  if (d <= 8) {
    cpu_turn(plane, cpu_target_heading(game, plane), game.tuning.cpu_turn_step);
  } else if (d <= 11) {
    thrust(plane, 1.0f);
  } else {
    thrust(plane, -1.0f);
  }
}

void opponent_control(Game& game) {
  const GameMode mode = game.menu.mode();
  const int stage = to_int16(game.battle.stage);
  if (mode == GameMode::kHeadVsCpu || mode == GameMode::kHeadAndCpuVsHead) {
    // With a second human, plane 1 is theirs, so the computer starts at 2.
    for (int i = mode == GameMode::kHeadVsCpu ? 1 : 2; i <= stage; ++i) cpu_pilot_turn(game, i);
  }
  if (mode == GameMode::kHeadVsHead || mode == GameMode::kHeadAndCpuVsHead) second_pilot(game);
}

void opponent_movement(Game& game) {
  auto& b = game.battle;
  const int stage = to_int16(b.stage);
  for (int i = 1; i <= stage; ++i) {
    auto& plane = b.planes(i);
    // Neither cpu_pilot_turn nor second_pilot bounds the thrust it adds, so this comes before the
    // move. Planes without life still move, undrawn.
    bound_velocity(plane, game.tuning.max_speed);
    move_and_bounce(plane, b.time_step);
    if (plane.life > 0) {
      erase_plane(game, static_cast<float>(i));
      draw_plane(game, static_cast<float>(i));
    }
  }
}

}  // namespace varko
