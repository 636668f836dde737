#pragma once
#include "core/game.h"

namespace varko {

// The outer loop: title, menu, fades, game. Returns only by QuitProgram.
// With `resume` its first pass is a game put back at a frame's poll.
[[noreturn]] void main_loop(Game& game, bool resume = false);

}  // namespace varko
