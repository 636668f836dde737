#pragma once
// What a run asks of its backend: the command line's choices, parsed by app/.
#include <optional>
#include <string>

#include "platform/game_folders.h"

namespace varko {

struct AppOptions {
  bool headless = false;
  std::string script;         // --script FILE (headless)
  std::optional<float> seed;  // --seed T: the time of day the game seeds from
  bool fullscreen = false;    // --fullscreen (window)
  int scale = 0;              // --scale N (window; 0 = fit the desktop)
  std::string record;         // --record FILE (window)
  std::string replay;         // --replay FILE (window)
  std::string config;         // --config FILE: the key layout (window)
  bool rumble = true;         // --no-rumble turns the pads' shake off (window)
  bool key_test = false;      // --keytest: the key-rollover check (window)
  GameFolders folders;        // where the game's files are: app/ decides, the run uses them
};

}  // namespace varko
