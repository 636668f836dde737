#pragma once
// The game's music module: its tune, its instruments and, as instruments
// 95, 97 and 98, the sound effects.
#include "tools/xm_writer.h"

namespace varko {

// Instrument numbers of the effects, as the game plays them.
constexpr int kLaserInstrument = 95;
constexpr int kHitInstrument = 97;
constexpr int kGunInstrument = 98;
// The rate at which the effects were made: played at note 60 they sound as
// made, so the kit's rate argument maps onto notes around 60.
constexpr int kEffectRate = 8000;

xm::Module make_varko_module();

}  // namespace varko
