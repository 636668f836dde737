#pragma once
#include <string>

#include "shell/game.h"

namespace varko {

// Redraws the player's life bar; when the life is gone, the end of the game.
void player_status(Game& game);
// The "Varko TOP 10" screen, name entry and save ("Head vs CPU" only).
void show_score_table(Game& game);
// Reads a name letter by letter until Enter.
std::string enter_name(Game& game);

}  // namespace varko
