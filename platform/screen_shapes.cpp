// Circles and the flood fill.
#include <algorithm>
#include <array>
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
  ++changes_;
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
  if (first > last) {
    set_pen(x0, y0);
    return;
  }
  // Half-widths of the rows first - 1 .. last + 1.
  std::array<long, kScreenHeight + 2> widths;
  for (long dy = first - 1; dy <= last + 1; ++dy)
    widths[static_cast<std::size_t>(dy - first + 1)] = half_width(dy, rx, ry, max_dy);
  for (long dy = first; dy <= last; ++dy) {
    const long* w_at = widths.data() + (dy - first + 1);
    const long w = w_at[0];
    const long inner = std::min(w_at[-1], w_at[1]);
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

// Span by span (Heckbert's seed fill): each pending span is grown along its
// row, and only the parts of the neighbouring rows not already covered by the
// span it came from are queued, so every pixel is looked at a few times only.
void Screen::flood_fill(float x, float y, int colour) {
  ++changes_;
  require_graphics();
  if (colour < 0 || colour > 255) raise_error(kIllegalFunctionCall);
  const long sx = coord(x), sy = coord(y);
  set_pen(sx, sy);
  if (sx < 0 || sx >= kScreenWidth || sy < 0 || sy >= kScreenHeight) return;
  const uint8_t c = static_cast<uint8_t>(colour);
  uint8_t* const p = pixels_.data();
  if (p[sy * kScreenWidth + sx] == c) return;
  const auto push = [this](int x1, int x2, int row, int dy) {
    if (row < 0 || row >= kScreenHeight) return;
    fill_stack_.push_back(
        Seed{static_cast<int16_t>(x1), static_cast<int16_t>(x2), static_cast<int16_t>(row), static_cast<int16_t>(dy)});
  };
  fill_stack_.clear();
  push(static_cast<int>(sx), static_cast<int>(sx), static_cast<int>(sy), 1);
  push(static_cast<int>(sx), static_cast<int>(sx), static_cast<int>(sy) - 1, -1);
  while (!fill_stack_.empty()) {
    const Seed seed = fill_stack_.back();
    fill_stack_.pop_back();
    uint8_t* const row = p + seed.y * kScreenWidth;
    int x1 = seed.x1;
    const int x2 = seed.x2;
    int left = x1;
    if (row[left] != c) {
      while (left > 0 && row[left - 1] != c) row[--left] = c;
      if (left < x1) push(left, x1 - 1, seed.y - seed.dy, -seed.dy);
    }
    while (x1 <= x2) {
      while (x1 < kScreenWidth && row[x1] != c) row[x1++] = c;
      if (x1 > left) push(left, x1 - 1, seed.y + seed.dy, seed.dy);
      if (x1 - 1 > x2) push(x2 + 1, x1 - 1, seed.y - seed.dy, -seed.dy);
      ++x1;
      while (x1 < x2 && row[x1] == c) ++x1;
      left = x1;
    }
  }
}

}  // namespace varko
