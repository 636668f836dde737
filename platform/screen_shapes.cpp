// Circles and the flood fill.
#include <algorithm>
#include <cmath>

#include "platform/numbers.h"
#include "platform/run_error.h"
#include "platform/screen.h"

namespace varko {

namespace {

// No radius needs to reach further than this to cover the screen.
constexpr double kFar = 1 << 29;

// Half-width of row dy of the ellipse with semi-axes rx, ry (pixel centres
// inside), or -1 for a row outside it.
long half_width(long dy, double rx, double ry, long max_dy) {
  if (dy < -max_dy || dy > max_dy) return -1;
  const double t = static_cast<double>(dy) / ry;
  return static_cast<long>(std::floor(rx * std::sqrt(std::max(0.0, 1.0 - t * t))));
}

}  // namespace

// The ring is the inner edge of a solid ellipse: every pixel of the ellipse
// that has a left, right, upper or lower neighbour outside it. Any path of such
// steps from the inside out has to cross the ring, so a fill in the ring's own
// colour started at the centre stays inside.
void Screen::draw_circle(float cx, float cy, float radius, int colour) {
  require_graphics();
  const long x0 = coord(cx), y0 = coord(cy);
  const double rounded = std::isnan(radius) ? 0.0 : std::nearbyint(std::min(static_cast<double>(radius), kFar));
  if (rounded < 0) raise_error(kIllegalFunctionCall);
  if (colour < 0 || colour > 255) raise_error(kIllegalFunctionCall);
  const uint8_t c = static_cast<uint8_t>(colour);
  // The half pixel lets the ring reach exactly r to the left and right.
  const double rx = rounded + 0.5;
  const double ry = rounded * kAspect + 0.5;
  const long max_dy = static_cast<long>(std::floor(ry));
  const long first = std::max(-max_dy, -y0), last = std::min(max_dy, kScreenHeight - 1 - y0);
  for (long dy = first; dy <= last; ++dy) {
    const long w = half_width(dy, rx, ry, max_dy);
    const long inner = std::min(half_width(dy - 1, rx, ry, max_dy), half_width(dy + 1, rx, ry, max_dy));
    const long lo = std::min(inner + 1, w);
    if (lo <= 0) {
      span(y0 + dy, x0 - w, x0 + w, c);
    } else {
      span(y0 + dy, x0 - w, x0 - lo, c);
      span(y0 + dy, x0 + lo, x0 + w, c);
    }
  }
  set_pen(x0, y0);
}

// Span by span: each seed grows into the run of its row, and the rows above
// and below get one seed per run still to fill.
void Screen::flood_fill(float x, float y, int colour) {
  require_graphics();
  if (colour < 0 || colour > 255) raise_error(kIllegalFunctionCall);
  const long sx = coord(x), sy = coord(y);
  set_pen(sx, sy);
  if (sx < 0 || sx >= kScreenWidth || sy < 0 || sy >= kScreenHeight) return;
  const uint8_t c = static_cast<uint8_t>(colour);
  uint8_t* const p = pixels_.data();
  fill_stack_.clear();
  fill_stack_.push_back(Seed{static_cast<int16_t>(sx), static_cast<int16_t>(sy)});
  while (!fill_stack_.empty()) {
    const Seed seed = fill_stack_.back();
    fill_stack_.pop_back();
    uint8_t* const row = p + seed.y * kScreenWidth;
    if (row[seed.x] == c) continue;
    int left = seed.x, right = seed.x;
    while (left > 0 && row[left - 1] != c) --left;
    while (right < kScreenWidth - 1 && row[right + 1] != c) ++right;
    std::fill(row + left, row + right + 1, c);
    for (int ny : {seed.y - 1, seed.y + 1}) {
      if (ny < 0 || ny >= kScreenHeight) continue;
      const uint8_t* const next = p + ny * kScreenWidth;
      bool in_run = false;
      for (int i = left; i <= right; ++i) {
        const bool open = next[i] != c;
        if (open && !in_run) fill_stack_.push_back(Seed{static_cast<int16_t>(i), static_cast<int16_t>(ny)});
        in_run = open;
      }
    }
  }
}

}  // namespace varko
