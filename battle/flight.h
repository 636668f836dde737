#pragma once
#include "battle/plane_record.h"
#include "shell/game.h"

namespace varko {

void player_controls(Game& game);
void player_movement(Game& game);
// Shared by the player and the opponents.
void thrust(PlaneRecord& plane, float direction);
void bound_velocity(PlaneRecord& plane, float max_speed);
void move_and_bounce(PlaneRecord& plane, float time_step);

}  // namespace varko
