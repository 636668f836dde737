#pragma once
// Where the window's keys and pads become the original keyboard's bytes.
// A physical key sends its action's scan code, a key of no action its own;
// while the game waits for letters a letter key sends the letter its keycap
// shows. Pads hold codes too; a code shared by several holders is let go
// only when the last lets go, so a pad and a key never release each other.
#include <SDL.h>

#include <array>
#include <cstdint>
#include <functional>

#include "backends/window/key_bindings.h"

namespace varko {

class KeyRouter {
 public:
  using Sink = std::function<void(uint8_t)>;
  explicit KeyRouter(Sink sink) : sink_(std::move(sink)) {}

  void set_layout(const KeyLayout& layout) { layout_ = layout; }
  const KeyLayout& layout() const { return layout_; }

  // A key event; `letters` while the game waits for letters.
  void key_down(SDL_Scancode key, SDL_Keycode sym, bool letters);
  void key_up(SDL_Scancode key);

  // Codes held by other sources (pads).
  void hold(uint8_t code);
  void let_go(uint8_t code);

  // The scan code of a letter, by its place on the original keyboard.
  static uint8_t letter_code(char letter);

 private:
  static constexpr uint8_t kRaw = 0xFF;  // sent as its own bytes, prefixes and all
  uint8_t code_for(SDL_Scancode key, SDL_Keycode sym, bool letters) const;

  Sink sink_;
  KeyLayout layout_;
  std::array<uint8_t, SDL_NUM_SCANCODES> held_{};  // what each key sent when it went down
  std::array<uint16_t, 128> holders_{};
};

}  // namespace varko
