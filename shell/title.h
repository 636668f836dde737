#pragma once
#include "shell/game.h"

namespace varko {

void title_animation(Game& game);

}  // namespace varko
