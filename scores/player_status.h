#pragma once
#include <string>

#include "core/game.h"

namespace varko {

// Redraws the player's life bar; when the life is gone, the end of the game.
// The end sequence runs once per game; a later call only redraws the bar and
// keeps battle_over at 1.
void player_status(Game& game);
// The "Varko TOP 10" screen, name entry and save ("Head vs CPU" only).
void show_score_table(Game& game);
// Reads a name letter by letter until Enter.
std::string enter_name(Game& game);

// The hit rate in percent that the table and the stage clear show: 0 when
// no shot was fired.
float shooting_percent(float hits, float shots);
// "st", "nd" or "th", by the last digit of the rank's number text.
std::string rank_suffix(float rank);

}  // namespace varko
