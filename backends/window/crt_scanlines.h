#pragma once
// --filter crt: the sharp picture with the look of the monitor of the day.
// Between the game's lines the beam left the glass dark; a soft glow of the
// lines either side still reached into the gap. The lit rows stay the sharp
// filter's own pixels, so the picture loses none of its sharpness, only
// light between them. Its rows need room: at least kLeastMultiple picture
// rows for every game line, or the gaps would eat the lines.
#include <cstddef>
#include <cstdint>

namespace varko {

constexpr int kLeastCrtMultiple = 3;

// Whether picture row `y` of a picture `height` rows tall, made by the
// sharp filter from the game's 200 lines at `multiple` (its whole scale), lies
// in the gap below a game line; `line` is then set to that line.
bool crt_gap_row(int y, int height, int multiple, int& line);

// Makes gap row `row` (the sharp filter's pixels, `width` of them) dark but
// for a glow of its own line and of the line below it (`below`, the next
// game line widened to the same width, or null for the last line).
void darken_gap_row(uint32_t* row, const uint32_t* below, std::size_t width);

}  // namespace varko
