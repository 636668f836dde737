#pragma once
// A fresh game on a headless platform, for tests: recording sound kit,
// virtual clock, and a guard time after which any wait gives up.
#include "backends/headless/headless_host.h"
#include "core/game.h"
#include "platform/platform.h"

namespace varko::testing {

struct Rig {
  Rig() : platform(host, sound), game(platform) {
    host.set_keys(platform.keys);
    // Any loop that waits for keys no test sends ends here instead of hanging.
    host.set_end_time(600.0);
  }

  // Presses and releases a key now, as the next poll will see it.
  void tap_now(int scan) { host.tap(host.now(), scan); }

  RecordingSoundKit sound;
  HeadlessHost host;
  Platform platform;
  Game game;
};

}  // namespace varko::testing
