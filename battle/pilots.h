#pragma once
#include "core/game.h"

namespace varko {

// A frame's turn of the computer pilots, then the second human pilot's keys.
void opponent_control(Game& game);
void cpu_pilot_turn(Game& game, int i);
// The pilot's steering: a target heading drawn from where the player is,
// then the turn towards it.
float cpu_target_heading(Game& game, const PlaneRecord& plane);
void cpu_turn(PlaneRecord& plane, float target, float step);
// A frame's flight of every opponent: bound, move, bounce, erase and redraw.
void opponent_movement(Game& game);

}  // namespace varko
