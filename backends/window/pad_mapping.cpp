#include "backends/window/pad_mapping.h"

namespace varko {

namespace {

struct PilotCodes {
  uint8_t thrust, reverse, left, right, fire, brake;
};
constexpr PilotCodes kPilotCodes[2] = {{72, 80, 75, 77, 79, 81}, {17, 45, 30, 32, 15, 31}};
constexpr uint8_t kEnter = 28, kEsc = 1;

}  // namespace

int axis_direction(int16_t value, int dead_zone_percent) {
  const int edge = 32767 * dead_zone_percent / 100;
  if (value > edge) return 1;
  if (value < -edge) return -1;
  return 0;
}

std::vector<uint8_t> pad_codes(const PadState& pad, int pilot, int dead_zone_percent, bool back_held_long) {
  std::vector<uint8_t> codes;
  if (pilot != 1 && pilot != 2) return codes;
  const PilotCodes& c = kPilotCodes[pilot - 1];
  const int x = axis_direction(pad.axis(SDL_CONTROLLER_AXIS_LEFTX), dead_zone_percent);
  const int y = axis_direction(pad.axis(SDL_CONTROLLER_AXIS_LEFTY), dead_zone_percent);
  if (pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP) || y < 0) codes.push_back(c.thrust);
  if (pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN) || y > 0) codes.push_back(c.reverse);
  if (pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || x < 0) codes.push_back(c.left);
  if (pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || x > 0) codes.push_back(c.right);
  if (pad.button(SDL_CONTROLLER_BUTTON_A)) codes.push_back(c.fire);
  if (pad.button(SDL_CONTROLLER_BUTTON_B)) codes.push_back(c.brake);
  if (pad.button(SDL_CONTROLLER_BUTTON_START)) codes.push_back(kEnter);
  if (back_held_long) codes.push_back(kEsc);
  return codes;
}

void PadKeys::set_button(SDL_GameControllerButton button, bool down, double now) {
  if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return;
  state_.buttons[static_cast<std::size_t>(button)] = down;
  if (button == SDL_CONTROLLER_BUTTON_BACK) {
    if (!down) {
      back_since_.reset();
    } else if (!back_since_) {
      back_since_ = now;
    }
  }
}

void PadKeys::set_axis(SDL_GameControllerAxis axis, int16_t value) {
  if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return;
  state_.axes[static_cast<std::size_t>(axis)] = value;
}

void PadKeys::update(double now, int pilot, int dead_zone_percent, KeyRouter& router) {
  const bool back_long = back_since_ && now - *back_since_ >= kBackHoldSeconds;
  std::array<bool, 128> want{};
  for (uint8_t code : pad_codes(state_, pilot, dead_zone_percent, back_long)) want[code] = true;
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
  held_.fill(false);
}

}  // namespace varko
