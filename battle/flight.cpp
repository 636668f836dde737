/*
 * Turns held keys into heading and velocity, then velocity into position. player_controls changes
 * and bounds the player's velocity, and player_movement then applies it, scaled by the time step.
 * The helpers keep no state beyond the PlaneRecord they are given.
 */
#include "battle/flight.h"

#include <cmath>

#include "platform/keyboard.h"
#include "platform/numbers.h"

namespace varko {

namespace {
// Headings turn into radians with 3.14, as the game always did.
float radians(int16_t heading) { return static_cast<float>(heading) * 3.14f / 180.0f; }
}  // namespace

void thrust(PlaneRecord& plane, float direction) {
  // Heading 0 points up the screen and 90 to the right: at 0 the sine is 0 and the cosine 1, so
  // only vy changes.
  const float a = radians(plane.heading);
  plane.vx = plane.vx + direction * std::sin(a);
  plane.vy = plane.vy - direction * std::cos(a);
}

void turn(PlaneRecord& plane, float degrees) {
  plane.heading = to_int16(plane.heading + degrees);
  // One wrap is enough for steps under a full turn: 350 plus 15 gives 365, then 5.
  if (plane.heading < 0) plane.heading = static_cast<int16_t>(plane.heading + 360);
  if (plane.heading > 360) plane.heading = static_cast<int16_t>(plane.heading - 360);
}

void brake(PlaneRecord& plane) {
  plane.vx = plane.vx - plane.vx / 3.0f;
  plane.vy = plane.vy - plane.vy / 3.0f;
}

void bound_velocity(PlaneRecord& plane, float max_speed) {
  // Each axis is bounded alone, so a diagonal flight can reach about 1.4 times max_speed.
  if (plane.vx > max_speed) plane.vx = max_speed;
  if (plane.vy > max_speed) plane.vy = max_speed;
  if (plane.vx < -max_speed) plane.vx = -max_speed;
  if (plane.vy < -max_speed) plane.vy = -max_speed;
}

void move_and_bounce(PlaneRecord& plane, float time_step) {
  plane.x = plane.vx * time_step / 10.0f + plane.x;
  plane.y = plane.vy * time_step / 10.0f + plane.y;
  // Back to the edge before vx flips: a plane left beyond it could flip again next frame and stick
  // there.
  if (plane.x > 310) {
    plane.x = 310;
    plane.vx = -plane.vx;
  }
  if (plane.y > 190) {
    plane.y = 190;
    plane.vy = -plane.vy;
  }
  if (plane.x < 10) {
    plane.x = 10;
    plane.vx = -plane.vx;
  }
  if (plane.y < 10) {
    plane.y = 10;
    plane.vy = -plane.vy;
  }
}

void player_controls(Game& game) {
  auto& keys = game.keys();
  auto& player = game.battle.player;
  const float turn_step = game.battle.turn_step;
  if (keys.key_once(scan::kPgDn)) brake(player);
  if (keys.key_held(scan::kUp)) thrust(player, 1.0f);
  if (keys.key_held(scan::kDown)) thrust(player, -1.0f);
  if (keys.key_held(scan::kLeft)) turn(player, -turn_step);
  if (keys.key_held(scan::kRight)) turn(player, turn_step);
  bound_velocity(player, game.tuning.max_speed);
}

void player_movement(Game& game) { move_and_bounce(game.battle.player, game.battle.time_step); }

}  // namespace varko
