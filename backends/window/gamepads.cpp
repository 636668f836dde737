/*
 * Turns SDL's controller events into keys for the router. Once start has the subsystem up, handle
 * opens and closes pads and notes their buttons and axes in each pad's PadKeys, and update passes
 * these on to the router for the pilot the pad flies. Pads are told apart by SDL's joystick
 * instance id, which stays the same while others come and go.
 */
#include "backends/window/gamepads.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/game_file.h"
#include "platform/shown_text.h"

namespace varko {

namespace {

// SDL's motor strengths run to 0xFFFF: about a quarter for the low-frequency motor, three quarters
// for the high one.
constexpr Uint16 kRumbleLow = 0x4000, kRumbleHigh = 0xC000;
constexpr Uint32 kRumbleMs = 180;

}  // namespace

// The controllers are closed while their subsystem still runs.
Gamepads::~Gamepads() {
  for (Pad& pad : pads_) SDL_GameControllerClose(pad.controller);
  if (started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool Gamepads::start(const std::string& mapping_file) {
  started_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  if (!started_ || mapping_file.empty()) return started_;
  // Read through the game's own opener, to a bound: a FIFO, a device or a
  // file of gigabytes under the name must not hold up the title. Added
  // before the first events, so pads already plugged in arrive mapped.
  std::string text;
  int problem = 0;
  if (!read_game_file(mapping_file, kPadMappingLimit, text, problem)) {
    // The mappings are optional: a missing file passes in silence, and no failure to read it turns
    // the pads off.
    if (problem != ENOENT)
      std::fprintf(stderr, "varko: %s is not used (%s)\n", shown_text(mapping_file).c_str(),
                   game_file_problem_text(problem, kPadMappingLimit).c_str());
    return started_;
  }
  // The 1 has SDL free the stream itself; text need only outlive this call.
  SDL_GameControllerAddMappingsFromRW(SDL_RWFromConstMem(text.data(), static_cast<int>(text.size())), 1);
  return started_;
}

Gamepads::Pad* Gamepads::find(SDL_JoystickID id) {
  for (Pad& pad : pads_)
    if (pad.id == id) return &pad;
  return nullptr;
}

void Gamepads::added(int device_index, double now) {
  SDL_GameController* controller = SDL_GameControllerOpen(device_index);
  if (!controller) return;
  const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
  if (find(id)) {
    SDL_GameControllerClose(controller);  // opened twice: SDL counts it
    return;
  }
  Pad pad;
  pad.controller = controller;
  pad.id = id;
  // What is held as it comes in counts at once; SDL tells only changes.
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
    const auto button = static_cast<SDL_GameControllerButton>(b);
    pad.keys.set_button(button, SDL_GameControllerGetButton(controller, button) != 0, now);
  }
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
    const auto axis = static_cast<SDL_GameControllerAxis>(a);
    pad.keys.set_axis(axis, SDL_GameControllerGetAxis(controller, axis));
  }
  // The lowest free seat: with 1 taken the pad gets 2, with both taken it stays at 0.
  for (int seat = 1; seat <= 2 && pad.seat == 0; ++seat) {
    if (std::none_of(pads_.begin(), pads_.end(), [seat](const Pad& p) { return p.seat == seat; })) pad.seat = seat;
  }
  pads_.push_back(pad);
}

void Gamepads::removed(SDL_JoystickID id) {
  auto at = std::find_if(pads_.begin(), pads_.end(), [id](const Pad& p) { return p.id == id; });
  if (at == pads_.end()) return;
  // The keys are let go before the erase, as the record of what this pad holds goes with it.
  at->keys.release_all(router_);
  const int seat = at->seat;
  SDL_GameControllerClose(at->controller);
  pads_.erase(at);
  // A pad waiting without a seat takes the one set free.
  if (seat != 0) {
    // pads_ keeps the order of arrival, so the pad that has waited longest gets the seat.
    for (Pad& pad : pads_) {
      if (pad.seat == 0) {
        pad.seat = seat;
        break;
      }
    }
  }
}

void Gamepads::handle(const SDL_Event& event, double now) {
  switch (event.type) {
    // Here which is a device index; in the events below it is an instance id.
    case SDL_CONTROLLERDEVICEADDED: added(event.cdevice.which, now); break;
    case SDL_CONTROLLERDEVICEREMOVED: removed(event.cdevice.which); break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (Pad* pad = find(event.cbutton.which))
        pad->keys.set_button(static_cast<SDL_GameControllerButton>(event.cbutton.button),
                             event.type == SDL_CONTROLLERBUTTONDOWN, now);
      break;
    case SDL_CONTROLLERAXISMOTION:
      if (Pad* pad = find(event.caxis.which))
        pad->keys.set_axis(static_cast<SDL_GameControllerAxis>(event.caxis.axis), event.caxis.value);
      break;
    default: break;
  }
}

int Gamepads::pilot_of(const Pad& pad, int human_pilots) {
  // With one human pilot seats 1 and 2 both give pilot 1; with two, each gives its own.
  if (pad.seat == 0) return 0;
  return human_pilots == 1 ? 1 : pad.seat;
}

void Gamepads::update(double now, int human_pilots) {
  for (Pad& pad : pads_) pad.keys.update(now, pilot_of(pad, human_pilots), dead_zone_, router_);
}

void Gamepads::pilot_hit(int pilot, int human_pilots) {
  if (!rumble_) return;
  for (Pad& pad : pads_) {
    if (pilot_of(pad, human_pilots) == pilot)
      SDL_GameControllerRumble(pad.controller, kRumbleLow, kRumbleHigh, kRumbleMs);
  }
}

std::vector<Gamepads::Seen> Gamepads::pads() const {
  std::vector<Seen> out;
  for (const Pad& pad : pads_) {
    // SDL gives null for a pad it has no name for, which a std::string cannot be made from.
    const char* name = SDL_GameControllerName(pad.controller);
    out.push_back({pad.seat, name ? name : "pad", pad.keys.state()});
  }
  return out;
}

}  // namespace varko
