#pragma once
// Screenshots: the screen's palette indices as an indexed-colour PNG whose
// palette holds all 256 entries, each 6-bit level widened to 8 bits.
#include <cstdint>
#include <string>

#include "platform/screen.h"

namespace varko {

// round(level * 255 / 63); levels above 63 count as 63.
uint8_t widen_level(uint8_t level);

// The PNG file's bytes for width * height indices, row by row; throws
// std::runtime_error with libpng's reason when it cannot be made.
std::string indexed_png(const uint8_t* pixels, int width, int height, const Palette& palette);

// Writes width * height indices, row by row, to a file beside the target that
// is moved over it when whole. Throws std::runtime_error naming the file
// when it cannot be written, leaving the target as it was; a target that is
// not a regular file is refused.
void write_indexed_png(const std::string& path, const uint8_t* pixels, int width, int height, const Palette& palette);

void write_screen_png(const std::string& path, const Screen& screen);

}  // namespace varko
