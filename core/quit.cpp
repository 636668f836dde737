#include <functional>

#include "core/control.h"
#include "core/quit.h"
#include "platform/run_error.h"

namespace varko {

namespace {

// The way out must not stop half-way: a screen that refuses an operation
// (text mode after a failed start) is no reason to keep the sound running.
void quietly(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunError&) {}
}

}  // namespace

void quit_game(Game& game, int status) {
  if (!game.counters.shutdown_done) {
    game.counters.shutdown_done = true;
    Screen& screen = game.screen();
    game.keys().keyboard_remove();
    quietly([&] { screen.clear_screen(); });
    quietly([&] { screen.set_palette_entry(7, 0); });
    quietly([&] { screen.set_palette_entry(15, 0); });
    if (game.counters.sound_kit_loaded) {
      SoundKit& kit = game.kit();
      kit.music_stop();
      kit.sound_output_stop();
      kit.music_module_free();
      kit.sound_driver_free();
    }
    quietly([&] { screen.set_mode(12); });
    quietly([&] { screen.set_mode(0); });
  }
  throw QuitProgram(status);
}

}  // namespace varko
