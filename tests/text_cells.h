#pragma once
// Reads printed text back from pixels: a cell of the 40 by 25 grid is the
// character whose 8 by 8 glyph matches the cell's lit pixels exactly.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/screen.h"

namespace varko::testing {

// lit(x, y): whether the pixel at (x, y) is not black.
using LitPixel = std::function<bool(int x, int y)>;

// The character in row, column (both from 1); '?' when no glyph matches.
inline char decode_cell(const LitPixel& lit, int row, int column) {
  const int x0 = 8 * (column - 1);
  const int y0 = 8 * (row - 1);
  for (int code = 32; code <= 126; ++code) {
    const auto& glyph = font_glyph(static_cast<uint8_t>(code));
    bool same = true;
    for (int y = 0; y < 8 && same; ++y) {
      for (int x = 0; x < 8 && same; ++x) {
        const bool set = (glyph[static_cast<std::size_t>(y)] & (0x80 >> x)) != 0;
        same = set == lit(x0 + x, y0 + y);
      }
    }
    if (same) return static_cast<char>(code);
  }
  return '?';
}

inline std::string decode_text(const LitPixel& lit, int row, int column, int length) {
  std::string text;
  for (int c = column; c < column + length && c <= kTextColumns; ++c) text.push_back(decode_cell(lit, row, c));
  return text;
}

inline std::string screen_text(const Screen& screen, int row, int column, int length) {
  return decode_text([&screen](int x, int y) { return screen.pixel(x, y) != 0; }, row, column, length);
}

// The palette index of the first lit pixel of a cell, or 0 for a blank one.
inline int cell_colour(const Screen& screen, int row, int column) {
  for (int y = 8 * (row - 1); y < 8 * row; ++y) {
    for (int x = 8 * (column - 1); x < 8 * column; ++x) {
      if (screen.pixel(x, y) != 0) return screen.pixel(x, y);
    }
  }
  return 0;
}

}  // namespace varko::testing
