/*
 * Turns a gamepad's buttons and left stick into held scan codes, and sends the differences to the
 * key router. Events only change the stored state, through set_button and set_axis; the router
 * hears nothing until update compares the codes wanted now with those held. Esc depends on time as
 * well, so update must keep running while Back is down.
 */
#include "backends/window/pad_mapping.h"

#include "platform/keyboard.h"

namespace varko {

namespace {

struct PilotCodes {
  uint8_t thrust, reverse, left, right, fire, brake;
};
// Indexed by pilot - 1, each row in the field order of PilotCodes; reordering one without the
// other would swap keys.
constexpr PilotCodes kPilotCodes[2] = {{scan::kUp, scan::kDown, scan::kLeft, scan::kRight, scan::kEnd, scan::kPgDn},
                                       {scan::kW, scan::kX, scan::kA, scan::kD, scan::kTab, scan::kS}};

// Hands each code the pad holds to `add`; for every poll, so nothing is built.
template <typename Add>
void each_pad_code(const PadState& pad, int pilot, int dead_zone_percent, bool back_held_long, Add add) {
  // Pilot 0 wants no code, not even Enter or Esc, so update then lets go of whatever is held.
  if (pilot != 1 && pilot != 2) return;
  const PilotCodes& c = kPilotCodes[pilot - 1];
  const int x = axis_direction(pad.axis(SDL_CONTROLLER_AXIS_LEFTX), dead_zone_percent);
  const int y = axis_direction(pad.axis(SDL_CONTROLLER_AXIS_LEFTY), dead_zone_percent);
  // SDL's stick axis is negative upwards. D-pad and stick together add a code twice: pad_codes
  // lists both, update's flags merge them.
  if (pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP) || y < 0) add(c.thrust);
  if (pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN) || y > 0) add(c.reverse);
  if (pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || x < 0) add(c.left);
  if (pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || x > 0) add(c.right);
  if (pad.button(SDL_CONTROLLER_BUTTON_A)) add(c.fire);
  if (pad.button(SDL_CONTROLLER_BUTTON_B)) add(c.brake);
  if (pad.button(SDL_CONTROLLER_BUTTON_START)) add(static_cast<uint8_t>(scan::kEnter));
  if (back_held_long) add(static_cast<uint8_t>(scan::kEsc));
}

}  // namespace

int axis_direction(int16_t value, int dead_zone_percent) {
  // At 25 percent the edge is 8191: a value of 8191 still gives 0, 8192 gives 1.
  const int edge = 32767 * dead_zone_percent / 100;
  if (value > edge) return 1;
  if (value < -edge) return -1;
  return 0;
}

std::vector<uint8_t> pad_codes(const PadState& pad, int pilot, int dead_zone_percent, bool back_held_long) {
  std::vector<uint8_t> codes;
  each_pad_code(pad, pilot, dead_zone_percent, back_held_long, [&codes](uint8_t code) { codes.push_back(code); });
  return codes;
}

void PadKeys::set_button(SDL_GameControllerButton button, bool down, double now) {
  if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return;
  state_.buttons[static_cast<std::size_t>(button)] = down;
  if (button == SDL_CONTROLLER_BUTTON_BACK) {
    if (!down) {
      back_since_.reset();
    } else if (!back_since_) {
      // A second down event keeps the first time, so it cannot restart the wait.
      back_since_ = now;
    }
  }
}

void PadKeys::set_axis(SDL_GameControllerAxis axis, int16_t value) {
  if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return;
  state_.axes[static_cast<std::size_t>(axis)] = value;
}

void PadKeys::update(double now, int pilot, int dead_zone_percent, KeyRouter& router) {
  // Back pressed at 10.0 gives nothing at 10.9 and Esc from 11.0 on.
  const bool back_long = back_since_ && now - *back_since_ >= kBackHoldSeconds;
  std::array<bool, 128> want{};
  // Codes index both arrays directly, so each must be below 128.
  each_pad_code(state_, pilot, dead_zone_percent, back_long, [&want](uint8_t code) { want[code] = true; });
  // Releases first: a pad that changes pilots never holds both planes' keys.
  for (std::size_t code = 0; code < want.size(); ++code) {
    if (held_[code] && !want[code]) {
      held_[code] = false;
      router.let_go(static_cast<uint8_t>(code));
    }
  }
  for (std::size_t code = 0; code < want.size(); ++code) {
    if (want[code] && !held_[code]) {
      held_[code] = true;
      router.hold(static_cast<uint8_t>(code));
    }
  }
}

void PadKeys::release_all(KeyRouter& router) {
  for (std::size_t code = 0; code < held_.size(); ++code) {
    if (held_[code]) router.let_go(static_cast<uint8_t>(code));
  }
  // The pad's state stays: a later update for a pilot presses again whatever is still down.
  held_.fill(false);
}

}  // namespace varko
