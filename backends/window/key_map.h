#pragma once
// SDL's keys as the bytes a PC keyboard sends for them: set-1 make and break
// codes, with the 0xE0 prefix in front of the keys of the separate blocks,
// so that they land on the entries of their keypad twins.
#include <SDL.h>

#include <array>
#include <cstdint>

namespace varko {

struct ScanBytes {
  std::array<uint8_t, 6> bytes{};
  uint8_t size = 0;
  const uint8_t* begin() const { return bytes.data(); }
  const uint8_t* end() const { return bytes.data() + size; }
};

// The bytes of pressing (or, for a held key, repeating) the key, by its SDL
// scancode (an int, so any value from outside is safe); none for a
// key the PC keyboard does not have.
ScanBytes make_bytes(int key);
// The bytes of letting the key go; none for Pause, which sends no break.
ScanBytes break_bytes(int key);

}  // namespace varko
