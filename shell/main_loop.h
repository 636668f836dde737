#pragma once
#include "core/game.h"

namespace varko {

// The outer loop: title, menu, fades, game. Returns only by QuitProgram.
[[noreturn]] void main_loop(Game& game);

}  // namespace varko
