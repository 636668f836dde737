/*
 * Draws points, lines and boxes as palette indices in one pixel array, and handles the mode, the
 * palette and the saving and restoring of the whole state. Real coordinates are rounded by coord,
 * then clipped where the pixels are written, so far-off shapes are allowed. The drawing calls
 * leave the pen at their last point, even off the screen, for the next operation to go on from.
 */
#include "platform/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/numbers.h"
#include "platform/run_error.h"

namespace varko {

namespace {

uint8_t colour_byte(int colour) {
  if (colour < 0 || colour > 255) raise_error(kIllegalFunctionCall);
  return static_cast<uint8_t>(colour);
}

}  // namespace

Screen::Screen() {
  palette_ = default_palette();
  // Starts at 1, so a reader that remembers 0 sees a palette it has not fetched yet.
  palette_serial_ = 1;
  fill_stack_.reserve(4096);
}

void Screen::not_in_graphics() { raise_error(kIllegalFunctionCall); }

void Screen::set_mode(int mode) {
  if (mode != 0 && mode != 12 && mode != 13) raise_error(kIllegalFunctionCall);
  if (mode == mode_) return;
  mode_ = mode;
  reset_for_mode();
}

void Screen::reset_for_mode() {
  ++changes_;
  pixels_.fill(0);
  palette_ = default_palette();
  ++palette_serial_;
  row_ = 1;
  column_ = 1;
  text_colour_ = 15;
  // 128 of 256 is the middle of a pixel. The whole-pixel position of the pen is kept across the
  // mode change.
  pen_.fx = 128;
  pen_.fy = 128;
  macro_ = MacroState{};
}

void Screen::save_state(ScreenState& state) const {
  state.mode = mode_;
  state.pixels = pixels_;
  state.palette = palette_;
  state.row = row_;
  state.column = column_;
  state.text_colour = text_colour_;
  state.pen = pen_;
  state.macro = macro_;
}

void Screen::restore_state(const ScreenState& state) {
  mode_ = state.mode;
  pixels_ = state.pixels;
  palette_ = state.palette;
  row_ = state.row;
  column_ = state.column;
  text_colour_ = state.text_colour;
  pen_ = state.pen;
  macro_ = state.macro;
  ++changes_;
  ++palette_serial_;
}

// Unlike a change of mode, this leaves the palette, text colour, pen and macro settings alone.
void Screen::clear_screen() {
  ++changes_;
  pixels_.fill(0);
  row_ = 1;
  column_ = 1;
}

void Screen::set_palette_entry(int index, int32_t value) {
  if (index < 0 || index > 255 || value < 0) raise_error(kIllegalFunctionCall);
  // 330303 splits into red 63, green 10 and blue 5. Blue is not reduced modulo 256, so a value too
  // large for three levels fails the check below.
  const int32_t red = value % 256, green = (value / 256) % 256, blue = value / 65536;
  if (red > 63 || green > 63 || blue > 63) raise_error(kIllegalFunctionCall);
  palette_[static_cast<std::size_t>(index)] =
      PaletteEntry{static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue)};
  ++palette_serial_;
}

void Screen::plot(long x, long y, uint8_t colour) {
  // A negative coordinate turns into a huge unsigned number, so one comparison checks both edges.
  if (static_cast<unsigned long>(x) < kScreenWidth && static_cast<unsigned long>(y) < kScreenHeight)
    pixels_[static_cast<std::size_t>(y * kScreenWidth + x)] = colour;
}

// One row of pixels from x1 to x2 (x1 <= x2), clipped.
void Screen::span(long y, long x1, long x2, uint8_t colour) {
  if (y < 0 || y >= kScreenHeight) return;
  x1 = std::max(x1, 0L);
  x2 = std::min(x2, static_cast<long>(kScreenWidth - 1));
  if (x1 > x2) return;
  uint8_t* row = pixels_.data() + y * kScreenWidth;
  // The end given to std::fill is exclusive, hence the + 1 to include x2.
  std::fill(row + x1, row + x2 + 1, colour);
}

// The digital line: step i along the major axis puts the minor coordinate at
// round(i * minor / major). Only the steps whose major coordinate lies on the
// screen are walked, so a line to a far-off point costs no more than one
// across the screen.
// A line with both ends on the screen, which is nearly every line the game
// draws: the same steps as the general case below, without clipping.
void Screen::line_on_screen(int x1, int y1, int x2, int y2, uint8_t colour) {
  const int dx = x2 - x1, dy = y2 - y1;
  const int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const bool x_major = adx >= ady;
  const int major = x_major ? adx : ady, minor = x_major ? ady : adx;
  const int step_x = dx < 0 ? -1 : 1, step_y = dy < 0 ? -kScreenWidth : kScreenWidth;
  // Moving by strides in the flat array lets one loop serve all eight directions: a row down or up
  // is kScreenWidth places.
  const int major_stride = x_major ? step_x : step_y, minor_stride = x_major ? step_y : step_x;
  const int twice_major = 2 * major, twice_minor = 2 * minor;
  int at = y1 * kScreenWidth + x1;
  // Starting at half of twice_major rounds to nearest, with halves going on to the next minor
  // step. For major 4 and minor 1, rest goes 4, 6, 8, so the minor coordinate moves before i = 2,
  // where 2 * 1 / 4 is the half; the offsets are 0, 0, 1, 1, 1.
  int rest = major;
  // When both ends are the same point, major is 0 and the single pass draws one pixel.
  for (int i = 0; i <= major; ++i) {
    pixels_[static_cast<std::size_t>(at)] = colour;
    at += major_stride;
    rest += twice_minor;
    if (rest >= twice_major) {
      rest -= twice_major;
      at += minor_stride;
    }
  }
}

void Screen::line_pixels(long x1, long y1, long x2, long y2, uint8_t colour) {
  if (x1 >= 0 && x1 < kScreenWidth && x2 >= 0 && x2 < kScreenWidth && y1 >= 0 && y1 < kScreenHeight && y2 >= 0 &&
      y2 < kScreenHeight) {
    line_on_screen(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2), colour);
    return;
  }
  // With the ends held to 2^29 a difference is at most 2^30, so the product in numerator stays
  // within 2^61.
  x1 = std::clamp(x1, -kFar, kFar);
  y1 = std::clamp(y1, -kFar, kFar);
  x2 = std::clamp(x2, -kFar, kFar);
  y2 = std::clamp(y2, -kFar, kFar);
  const int64_t dx = x2 - x1, dy = y2 - y1;
  const int64_t adx = std::llabs(dx), ady = std::llabs(dy);
  const bool x_major = adx >= ady;
  const int64_t major = x_major ? adx : ady, minor = x_major ? ady : adx;
  const int64_t major_start = x_major ? x1 : y1, minor_start = x_major ? y1 : x1;
  const int64_t major_step = (x_major ? dx : dy) < 0 ? -1 : 1;
  const int64_t minor_step = (x_major ? dy : dx) < 0 ? -1 : 1;
  const int64_t limit = x_major ? kScreenWidth - 1 : kScreenHeight - 1;
  // Without this exit a line of no length would divide by zero below.
  if (major == 0) {
    plot(x1, y1, colour);
    return;
  }
  // Steps i in [first, last] keep the major coordinate within 0..limit.
  int64_t first, last;
  // Across the width from x = -100 to 400, first is 100 and last is 419: just the 320 steps on the
  // screen.
  if (major_step > 0) {
    first = std::max<int64_t>(0, -major_start);
    last = std::min<int64_t>(major, limit - major_start);
  } else {
    first = std::max<int64_t>(0, major_start - limit);
    last = std::min<int64_t>(major, major_start);
  }
  if (first > last) return;
  const int64_t twice_major = 2 * major, twice_minor = 2 * minor;
  // Jumps to the state the loop would have after `first` steps: the quotient is the minor steps
  // made, the remainder is rest. With major 4, minor 1 and first 2, 8 / 8 gives offset 1 and rest
  // 0, as walking would. A clipped line so keeps the pixels of the whole one.
  const int64_t numerator = twice_minor * first + major;
  int64_t offset = numerator / twice_major;
  int64_t rest = numerator % twice_major;
  int64_t m = major_start + major_step * first;
  int64_t n = minor_start + minor_step * offset;
  for (int64_t i = first; i <= last; ++i) {
    // Only the major coordinate is known to be on the screen; plot drops the steps whose minor one
    // is not.
    if (x_major)
      plot(static_cast<long>(m), static_cast<long>(n), colour);
    else
      plot(static_cast<long>(n), static_cast<long>(m), colour);
    m += major_step;
    rest += twice_minor;
    if (rest >= twice_major) {
      rest -= twice_major;
      n += minor_step;
    }
  }
}

void Screen::set_pixel(float x, float y, int colour) {
  ++changes_;
  require_graphics();
  const uint8_t c = colour_byte(colour);
  const long px = coord(x), py = coord(y);
  plot(px, py, c);
  set_pen(px, py);
}

void Screen::draw_line(float x1, float y1, float x2, float y2, int colour) {
  ++changes_;
  require_graphics();
  const long ax = coord(x1), ay = coord(y1), bx = coord(x2), by = coord(y2);
  line_pixels(ax, ay, bx, by, colour_byte(colour));
  set_pen(bx, by);
}

void Screen::fill_box(float x1, float y1, float x2, float y2, int colour) {
  ++changes_;
  require_graphics();
  const long ax = coord(x1), ay = coord(y1), bx = coord(x2), by = coord(y2);
  // The corners may come in any order. Clipping the rows before the loop keeps a huge box to 200
  // passes; span clips the columns.
  const long top = std::max(std::min(ay, by), 0L);
  const long bottom = std::min(std::max(ay, by), static_cast<long>(kScreenHeight - 1));
  for (long y = top; y <= bottom; ++y) span(y, std::min(ax, bx), std::max(ax, bx), colour_byte(colour));
  set_pen(bx, by);
}

int Screen::read_pixel(float x, float y) const {
  require_graphics();
  const long px = coord(x), py = coord(y);
  // -1 cannot be confused with a colour, which is 0..255. Reading moves neither the pen nor the
  // change counter.
  if (px < 0 || px >= kScreenWidth || py < 0 || py >= kScreenHeight) return -1;
  return pixel(static_cast<int>(px), static_cast<int>(py));
}

}  // namespace varko
