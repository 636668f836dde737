#pragma once
#include "core/game.h"

namespace varko {

// Redraws opponent i's life bar; destroys it when its life is gone, and ends
// the stage or the duel when no opponent has life left.
void plane_status(Game& game, float i);

}  // namespace varko
