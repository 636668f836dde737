/*
 * Declares drawing and erasing of the player and of opponents by number.
 */
#pragma once
#include "shell/game.h"

namespace varko {

void draw_plane(Game& game, float i);
void erase_plane(Game& game, float i);
void draw_player(Game& game);
void erase_player(Game& game);

}  // namespace varko
