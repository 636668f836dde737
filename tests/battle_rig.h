#pragma once
// A battle ready to run: tuning as start-up leaves it, mode 13, key capture
// on, and the menu's settings for a chosen mode.
#include <algorithm>
#include <cstdint>
#include <string>

#include "battle/stage.h"
#include "platform/keyboard.h"
#include "platform/numbers.h"
#include "shell/start_up.h"
#include "tests/rig.h"

namespace varko::testing {

// The tuning exactly as start-up leaves it.
inline void fill_battle_tuning(Tuning& tuning) { store_tuning(tuning); }

// The game's generator, replayed on its own to predict the draws.
struct Replay {
  explicit Replay(uint32_t s) : state(s) {}
  float unit() {
    state = static_cast<uint32_t>((uint64_t{state} * 16598013u + 12820163u) & 0xFFFFFFu);
    return static_cast<float>(state) / 16777216.0f;
  }
  float whole_of(float n) { return whole(unit() * n); }
  uint32_t state;
};

struct BattleRig : Rig {
  explicit BattleRig(const std::string& mode = "ON") {
    fill_battle_tuning(game.tuning);
    game.screen().set_mode(13);
    game.keys().keyboard_install();
    game.menu.game_mode = mode;
    game.menu.life_setting = 40;
    game.menu.guns_setting = 15;
    game.menu.solo_life = 25;
    game.menu.player_guns = 12;
    game.battle.stage = 0;
  }

  // The stage start of stage `next`, its key wait answered at once.
  void start_stage(int next) {
    game.battle.stage = static_cast<float>(next - 1);
    release(scan::kEnter);  // a press still held would never count as new
    tap_now(scan::kEnter);
    stage_start(game);
  }

  void press(int scan) { game.keys().feed_scan_byte(static_cast<uint8_t>(scan)); }
  void release(int scan) { game.keys().feed_scan_byte(static_cast<uint8_t>(scan | 0x80)); }

  // Counts the pixels of one colour inside a box (clipped to the screen).
  int count_colour(int colour, int x1 = 0, int y1 = 0, int x2 = 319, int y2 = 199) const {
    int n = 0;
    for (int y = std::max(0, y1); y <= std::min(199, y2); ++y)
      for (int x = std::max(0, x1); x <= std::min(319, x2); ++x)
        if (platform.screen.pixel(x, y) == colour) ++n;
    return n;
  }
};

}  // namespace varko::testing
