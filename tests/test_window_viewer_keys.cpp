// The replay viewer's keys: what each one asks for, and where a seek goes.
#include <gtest/gtest.h>

#include "backends/window/replay_viewer.h"

namespace varko {
namespace {

TEST(ViewerKeys, EachKeyAsksForItsOwnActionAndEachSeekGoesItsOwnWay) {
  // Now lies more than 30 from both ends, so the jumps of 5 and 30 stay inside the range: 100 - 30
  // gives 70.
  constexpr double kNow = 100, kStart = 2, kEnd = 400;
  const struct {
    const char* what;
    SDL_Keycode key;
    Uint16 modifiers;
    ViewerAction action;
    // Where the seek should land: End stops one short of kEnd, at 399, and an action that does not
    // seek gives kNow back.
    double to;
  } cases[] = {
      {"Left", SDLK_LEFT, KMOD_NONE, ViewerAction::kBack5, 95},
      {"Right", SDLK_RIGHT, KMOD_NONE, ViewerAction::kForward5, 105},
      {"Shift+Left", SDLK_LEFT, KMOD_LSHIFT, ViewerAction::kBack30, 70},
      {"Shift+Right", SDLK_RIGHT, KMOD_RSHIFT, ViewerAction::kForward30, 130},
      {"Home", SDLK_HOME, KMOD_NONE, ViewerAction::kHome, kStart},
      {"End", SDLK_END, KMOD_NONE, ViewerAction::kEnd, kEnd - 1},
      {"Space", SDLK_SPACE, KMOD_NONE, ViewerAction::kPause, kNow},
      {"comma", SDLK_COMMA, KMOD_NONE, ViewerAction::kStepBack, kNow},
      {"period", SDLK_PERIOD, KMOD_NONE, ViewerAction::kStepForward, kNow},
      {"a letter", SDLK_q, KMOD_NONE, ViewerAction::kNone, kNow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewer_action(c.key, c.modifiers), c.action) << c.what;
    // Takes the table's action, not the one just decoded, so a wrong key mapping fails only the
    // check above. Whole numbers make exact comparison of doubles sound.
    EXPECT_EQ(viewer_seek_target(c.action, kNow, kStart, kEnd), c.to) << c.what;
  }
}

}  // namespace
}  // namespace varko
