#pragma once
#include "core/game.h"

namespace varko {

void title_animation(Game& game);

}  // namespace varko
