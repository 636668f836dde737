#pragma once
#include "shell/game.h"

namespace varko {

// The outer loop: title, menu, fades, game. Returns only by QuitProgram.
[[noreturn]] void main_loop(Game& game);

// Waits for a new press of Enter, PgDn, Tab, Space or End.
void wait_for_key(Game& game);

// The shutdown in its order, then QuitProgram. Runs its steps once per run.
[[noreturn]] void quit_game(Game& game, int status = 0);

}  // namespace varko
