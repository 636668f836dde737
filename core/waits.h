#pragma once
#include "core/game.h"

namespace varko {

// Waits for a new press of Enter, PgDn, Tab, Space or End.
void wait_for_key(Game& game);

}  // namespace varko
