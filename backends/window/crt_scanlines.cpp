#include "backends/window/crt_scanlines.h"

#include <algorithm>
#include <array>

#include "platform/screen.h"

namespace varko {

bool crt_gap_row(int y, int height, int multiple, int& line) {
  if (multiple < kLeastCrtMultiple || height <= 0) return false;
  // Where the row samples the game's lines made `multiple` rows each, as
  // the sharp filter's second stage has it.
  const int rows = kScreenHeight * multiple;
  const double at = std::clamp((y + 0.5) * rows / height - 0.5, 0.0, static_cast<double>(rows - 1));
  const int scaled = static_cast<int>(at);
  line = scaled / multiple;
  // The last third of each line's rows (one row in three at a scale of 3).
  return scaled % multiple >= multiple - std::max(1, multiple / 3);
}

namespace {

// The share of a line's own light left in the gap below it, and of the next
// line's: their sum keeps the gap darker than either line.
constexpr uint32_t kOwnGlow = 112;   // of 256
constexpr uint32_t kBelowGlow = 40;  // of 256

uint32_t mix(uint32_t own, uint32_t below) {
  const uint32_t rb = ((own & 0xFF00FFu) * kOwnGlow + (below & 0xFF00FFu) * kBelowGlow) >> 8;
  const uint32_t g = ((own & 0x00FF00u) * kOwnGlow + (below & 0x00FF00u) * kBelowGlow) >> 8;
  return (rb & 0xFF00FFu) | (g & 0x00FF00u);
}

// The glow spreads a little sideways: 1 2 1.
uint32_t soften(uint32_t left, uint32_t middle, uint32_t right) {
  const uint32_t rb = ((left & 0xFF00FFu) + 2 * (middle & 0xFF00FFu) + (right & 0xFF00FFu)) >> 2;
  const uint32_t g = ((left & 0x00FF00u) + 2 * (middle & 0x00FF00u) + (right & 0x00FF00u)) >> 2;
  return 0xFF000000u | (rb & 0xFF00FFu) | (g & 0x00FF00u);
}

}  // namespace

void darken_gap_row(uint32_t* row, const uint32_t* below, std::size_t width) {
  if (width == 0) return;
  uint32_t before = mix(row[0], below ? below[0] : row[0]);
  uint32_t here = before;
  for (std::size_t x = 0; x < width; ++x) {
    const uint32_t next = x + 1 < width ? mix(row[x + 1], below ? below[x + 1] : row[x + 1]) : here;
    row[x] = soften(before, here, next);
    before = here;
    here = next;
  }
}

}  // namespace varko
