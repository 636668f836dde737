#include "backends/window/key_router.h"

#include "backends/window/key_map.h"

namespace varko {

namespace {

constexpr uint8_t kLetterCodes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                      49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

bool is_letter_code(uint8_t code) {
  return (code >= 16 && code <= 25) || (code >= 30 && code <= 38) || (code >= 44 && code <= 50);
}

// The key's own make code, without its prefix; 0 for a key the PC keyboard
// does not have or one that sends a sequence.
uint8_t own_code(SDL_Scancode key) {
  const ScanBytes bytes = make_bytes(key);
  return bytes.size >= 1 && bytes.size <= 2 ? bytes.bytes[bytes.size - 1] : 0;
}

}  // namespace

uint8_t KeyRouter::letter_code(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return 0;
  return kLetterCodes[letter - 'A'];
}

uint8_t KeyRouter::code_for(SDL_Scancode key, SDL_Keycode sym, bool letters) const {
  if (letters) {
    // The letter on the keycap, whatever the key's place.
    if (sym >= SDLK_a && sym <= SDLK_z) return letter_code(static_cast<char>('a' + (sym - SDLK_a)));
  }
  uint8_t code = layout_.bound_code(key);
  if (code == 0) {
    const uint8_t own = own_code(key);
    // A key whose original action moved to another key sends nothing.
    if (own != 0 && layout_.is_action_code(own)) return 0;
    code = kRaw;
    if (letters && is_letter_code(own)) return 0;  // its keycap shows no letter
    return code;
  }
  // A bound key that shows no letter types none.
  if (letters && is_letter_code(code)) return 0;
  return code;
}

void KeyRouter::key_down(SDL_Scancode key, SDL_Keycode sym, bool letters) {
  if (key < 0 || key >= SDL_NUM_SCANCODES) return;
  uint8_t& held = held_[key];
  if (held == 0) {
    held = code_for(key, sym, letters);
    if (held == 0) return;
    if (held != kRaw) {
      hold(held);
      return;
    }
  }
  // A repeat is the make code again, as the keyboard sends it.
  if (held == kRaw) {
    for (uint8_t byte : make_bytes(key)) sink_(byte);
  } else {
    sink_(held);
  }
}

void KeyRouter::key_up(SDL_Scancode key) {
  if (key < 0 || key >= SDL_NUM_SCANCODES) return;
  const uint8_t held = held_[key];
  held_[key] = 0;
  if (held == kRaw) {
    for (uint8_t byte : break_bytes(key)) sink_(byte);
  } else if (held != 0) {
    let_go(held);
  }
}

void KeyRouter::hold(uint8_t code) {
  code &= 0x7F;
  if (holders_[code]++ == 0) sink_(code);
}

void KeyRouter::let_go(uint8_t code) {
  code &= 0x7F;
  if (holders_[code] == 0) return;
  if (--holders_[code] == 0) sink_(static_cast<uint8_t>(code | 0x80));
}

}  // namespace varko
