#pragma once
// The machine as the game logic sees it: one screen, one key table, one random
// generator, the sound kit and the clock that lets time pass.
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/game_folders.h"
#include "platform/keyboard.h"
#include "platform/pilot_signals.h"
#include "platform/random.h"
#include "platform/screen.h"
#include "platform/sound_kit.h"

namespace varko {

struct Platform {
  Platform(Clock& clock_, SoundKit& sound_) : clock(clock_), sound(sound_) {}
  Screen screen;
  KeyboardState keys;
  PilotSignals pilots;
  Random rng;
  Clock& clock;
  SoundKit& sound;
  GameFolders folders;
  // A fault the player should hear of where stderr is not seen (the
  // window's title); whoever calls it says it on stderr as well. None in
  // headless runs.
  std::function<void(const std::string&)> notice;
};

}  // namespace varko
