#pragma once
#include "core/game.h"
#include "core/plane_record.h"

namespace varko {

void player_controls(Game& game);
void player_movement(Game& game);
// Shared by the player and the opponents.
void thrust(PlaneRecord& plane, float direction);
// Turns by a number of degrees (negative: left), keeping the heading in
// 0..360; both ends occur, as only a step past one of them wraps.
void turn(PlaneRecord& plane, float degrees);
// Takes a third of the speed away.
void brake(PlaneRecord& plane);
void bound_velocity(PlaneRecord& plane, float max_speed);
void move_and_bounce(PlaneRecord& plane, float time_step);

}  // namespace varko
