#include "battle/weapons.h"

namespace varko {

void fire_gun(Game&) {}
void fire_laser(Game&, int) {}

}  // namespace varko
