#include "battle/shots.h"

namespace varko {

void gun_shot_pass(Game&) {}
void laser_shot_pass(Game&) {}

}  // namespace varko
