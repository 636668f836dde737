#include "core/waits.h"

#include "platform/pacing.h"

namespace varko {

void wait_for_key(Game& game) {
  KeyboardState& keys = game.keys();
  // No effect can start while the game waits for a key: the sound kit may
  // wake the machine seldom meanwhile.
  const bool effects = game.kit().expect_effects(false);
  for (;;) {
    // All five are asked in every pass, so none keeps a press for later.
    int enter = keys.key_once(scan::kEnter);
    int page_down = keys.key_once(scan::kPgDn);
    int tab = keys.key_once(scan::kTab);
    int space = keys.key_once(scan::kSpace);
    int end = keys.key_once(scan::kEnd);
    if (enter || page_down || tab || space || end) {
      game.kit().expect_effects(effects);
      return;
    }
    game.elapse(pacing::kPollPass);
  }
}

}  // namespace varko
