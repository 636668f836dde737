#pragma once
// varko --replay FILE|last: a recording played in the window. Its keys work
// the viewer and never reach the game:
//   Space pause / resume    . and , one step forward / back while paused
//   Left, Right 5 s back / on (Shift: 30 s)    Home start    End last second
//   [ and ] half / double speed (1/8 to 8)     F12 screenshot    G GIF clip
//   Esc end
// A thin bar below the picture, outside the game's screen, shows where the
// replay stands, its length and its speed.
#include <SDL.h>

#include <string>

#include "backends/app_options.h"

namespace varko {

int run_replay_viewer(const AppOptions& options);

// What a key does in the viewer.
enum class ViewerAction {
  kNone,
  kPause,
  kStepForward,
  kStepBack,
  kBack5,
  kForward5,
  kBack30,
  kForward30,
  kHome,
  kEnd,
  kSlower,
  kFaster,
  kScreenshot,
  kGif,
  kQuit
};
ViewerAction viewer_action(SDL_Keycode key, Uint16 modifiers);

// Where a seek of `action` goes from `now`, in a recording that plays from
// `start` to `end`; `now` for an action that is no seek.
double viewer_seek_target(ViewerAction action, double now, double start, double end);

}  // namespace varko
