#pragma once
// A fresh game on a headless platform, for tests: recording sound kit,
// virtual clock, and a guard time after which any wait gives up.
#include "backends/timeline/game_machine.h"

namespace varko::testing {

struct Rig : GameMachine<RecordingSoundKit> {
  Rig() {
    // Any loop that waits for keys no test sends ends here instead of hanging.
    clock.set_end_time(600.0);
  }

  // Presses and releases a key now, as the next poll will see it.
  void tap_now(int scan) { clock.tap(clock.now(), scan); }
};

}  // namespace varko::testing
