#pragma once
// SDL's game controllers, plugged in and out at any time. The first pad
// flies the player, the second pilot 2; in a game with one human pilot every
// pad flies the player. A pad that leaves lets go of every key it held.
#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "backends/window/key_router.h"
#include "backends/window/pad_mapping.h"

namespace varko {

class Gamepads {
 public:
  explicit Gamepads(KeyRouter& router) : router_(router) {}
  ~Gamepads();
  Gamepads(const Gamepads&) = delete;
  Gamepads& operator=(const Gamepads&) = delete;

  // Starts SDL's game controllers, with the extra mappings of `mapping_file`
  // when it exists. False when there are none to be had.
  bool start(const std::string& mapping_file);
  void set_rumble(bool on) { rumble_ = on; }
  void set_dead_zone(int percent) { dead_zone_ = percent; }

  // Takes the pad events; `now` is the virtual time of the poll.
  void handle(const SDL_Event& event, double now);
  // The keys the pads hold at `now`.
  void update(double now, int human_pilots);
  // A short shake of the pads that fly `pilot`.
  void pilot_hit(int pilot, int human_pilots);

  struct Seen {
    int seat;  // 1, 2, or 0 for a pad beyond the second
    std::string name;
    PadState state;
  };
  std::vector<Seen> pads() const;

 private:
  struct Pad {
    SDL_GameController* controller = nullptr;
    SDL_JoystickID id = -1;
    int seat = 0;
    PadKeys keys;
  };
  Pad* find(SDL_JoystickID id);
  void added(int device_index, double now);
  void removed(SDL_JoystickID id);
  static int pilot_of(const Pad& pad, int human_pilots);

  KeyRouter& router_;
  std::vector<Pad> pads_;
  bool started_ = false;
  bool rumble_ = true;
  int dead_zone_ = kDefaultDeadZone;
};

}  // namespace varko
