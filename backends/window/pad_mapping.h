#pragma once
// A gamepad as the original keyboard's keys: the D-pad and the left stick
// turn and thrust, A fires, B brakes, Start is Enter, and Back is Esc only
// once it has been held for a second, so a slip never quits the game. Each
// pad holds the codes of the pilot it flies through the key router.
#include <SDL.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "backends/window/key_router.h"

namespace varko {

constexpr double kBackHoldSeconds = 1.0;

struct PadState {
  std::array<bool, SDL_CONTROLLER_BUTTON_MAX> buttons{};
  std::array<int16_t, SDL_CONTROLLER_AXIS_MAX> axes{};
  bool button(SDL_GameControllerButton b) const { return buttons[static_cast<std::size_t>(b)]; }
  int16_t axis(SDL_GameControllerAxis a) const { return axes[static_cast<std::size_t>(a)]; }
};

// -1 or 1 when the axis leans past the dead zone that way, else 0.
int axis_direction(int16_t value, int dead_zone_percent);

// The scan codes the pad holds, flying pilot 1 or 2.
std::vector<uint8_t> pad_codes(const PadState& pad, int pilot, int dead_zone_percent, bool back_held_long);

// One pad over time: it remembers when Back went down and which codes it
// holds, so that it lets go of exactly those.
class PadKeys {
 public:
  void set_button(SDL_GameControllerButton button, bool down, double now);
  void set_axis(SDL_GameControllerAxis axis, int16_t value);
  const PadState& state() const { return state_; }

  // Presses and releases through the router until the pad holds the codes
  // of `pilot` (0: none) for the state at `now`.
  void update(double now, int pilot, int dead_zone_percent, KeyRouter& router);
  void release_all(KeyRouter& router);

 private:
  PadState state_;
  std::optional<double> back_since_;
  std::array<bool, 128> held_{};
};

}  // namespace varko
