#include "battle/pilots.h"

namespace varko {

void opponent_control(Game&) {}
void cpu_pilot_turn(Game&, int) {}
void opponent_movement(Game&) {}

}  // namespace varko
