#pragma once
#include "core/game.h"

namespace varko {

// The shutdown in its order, then QuitProgram. Runs its steps once per run.
[[noreturn]] void quit_game(Game& game, int status = 0);

}  // namespace varko
