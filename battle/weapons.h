/*
 * Declares how the player and opponent i fire one shot.
 */
#pragma once
#include "core/game.h"

namespace varko {

void fire_gun(Game& game);
void fire_laser(Game& game, int i);

}  // namespace varko
