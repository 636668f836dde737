// The 40 by 25 text grid over the pixels.
#include <algorithm>

#include "platform/run_error.h"
#include "platform/screen.h"

namespace varko {

void Screen::set_text_colour(int colour) {
  if (colour < 0 || colour > 255) raise_error(kIllegalFunctionCall);
  text_colour_ = colour;
}

void Screen::locate(int row, int column) {
  if (row < 1 || row > kTextRows || column < 1 || column > kTextColumns) raise_error(kIllegalFunctionCall);
  row_ = row;
  column_ = column;
}

// The whole cell is written, so text always stands on black.
void Screen::put_char(uint8_t code) {
  ++changes_;
  const std::array<uint8_t, 8>& glyph = font_glyph(code);
  const uint8_t ink = static_cast<uint8_t>(text_colour_);
  uint8_t* cell = pixels_.data() + (row_ - 1) * 8 * kScreenWidth + (column_ - 1) * 8;
  for (uint8_t bits : glyph) {
    for (int i = 0; i < 8; ++i) cell[i] = (bits & (0x80 >> i)) ? ink : 0;
    cell += kScreenWidth;
  }
}

// Below the last row the grid moves up one row, as the PC BIOS did.
void Screen::scroll_up() {
  ++changes_;
  constexpr int kRowBytes = 8 * kScreenWidth;
  std::copy(pixels_.begin() + kRowBytes, pixels_.end(), pixels_.begin());
  std::fill(pixels_.end() - kRowBytes, pixels_.end(), 0);
}

void Screen::next_row() {
  column_ = 1;
  if (row_ < kTextRows)
    ++row_;
  else
    scroll_up();
}

void Screen::put_text_raw(std::string_view text) {
  for (char ch : text) {
    if (column_ > kTextColumns) next_row();
    put_char(static_cast<uint8_t>(ch));
    ++column_;
  }
}

void Screen::print_text(std::string_view text, bool line_end) {
  require_graphics();
  // A text never starts on a row where it does not fit.
  if (!text.empty() && column_ != 1 && text.size() > static_cast<std::size_t>(kTextColumns + 1 - column_)) next_row();
  put_text_raw(text);
  if (line_end) next_row();
}

void Screen::print_number(float value, bool line_end) { print_text(number_text(value) + ' ', line_end); }

}  // namespace varko
