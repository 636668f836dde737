/*
 * Declares the gun and laser shot passes that frame_from_poll runs.
 */
#pragma once
#include "core/game.h"

namespace varko {

void gun_shot_pass(Game& game);
void laser_shot_pass(Game& game);

}  // namespace varko
