// Circles and the flood fill.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/numbers.h"
#include "platform/run_error.h"
#include "platform/screen.h"

namespace varko {

namespace {

// No radius needs to reach further than this to cover the screen.
constexpr double kFarRadius = 1 << 29;

// Half-width of row dy of the ellipse with semi-axes rx, ry (pixel centres
// inside), or -1 for a row outside it.
long half_width(long dy, double rx, double ry, long max_dy) {
  if (dy < -max_dy || dy > max_dy) return -1;
  const double t = static_cast<double>(dy) / ry;
  return static_cast<long>(std::floor(rx * std::sqrt(std::max(0.0, 1.0 - t * t))));
}

// The semi-axes of the solid ellipse of radius r. The half pixel lets the
// ring reach exactly r to the left and right.
double ring_rx(long radius) { return static_cast<double>(radius) + 0.5; }
double ring_ry(long radius) { return static_cast<double>(radius) * kAspect + 0.5; }
long ring_max_dy(long radius) { return static_cast<long>(std::floor(ring_ry(radius))); }

// Calls out(dy, x1, x2) for each run of the ring's row dy, dy in first..last:
// one run across the row where nothing lies inside it, else a run on each
// side.
template <typename Out>
void ring_runs(long radius, long first, long last, Out out) {
  const double rx = ring_rx(radius), ry = ring_ry(radius);
  const long max_dy = ring_max_dy(radius);
  long above = half_width(first - 1, rx, ry, max_dy);
  long w = half_width(first, rx, ry, max_dy);
  for (long dy = first; dy <= last; ++dy) {
    const long below = half_width(dy + 1, rx, ry, max_dy);
    const long lo = std::min(std::min(above, below) + 1, w);
    if (lo <= 0) {
      out(dy, -w, w);
    } else {
      out(dy, -w, -lo);
      out(dy, lo, w);
    }
    above = w;
    w = below;
  }
}

// The rings of every small radius, worked out once: the lasers and gun shots
// alone draw a few thousand rings of radius 1 a frame, and the explosions
// and most blasts stay below this radius too. Each ring is kept as its runs,
// for a ring that the screen's edge cuts, and as the offsets of its pixels
// from the centre, for one wholly on the screen.
constexpr long kTableRadius = Screen::kSmallRings - 1;

struct RingRun {
  int16_t dy, x1, x2;
};

class RingTable {
 public:
  struct Ring {
    int16_t max_dy;
    uint32_t first_run, last_run;      // runs_[first_run, last_run)
    uint32_t first_pixel, last_pixel;  // offsets_[first_pixel, last_pixel)
  };

  RingTable() {
    for (long r = 0; r <= kTableRadius; ++r) {
      Ring& ring = rings_[static_cast<std::size_t>(r)];
      const long max_dy = ring_max_dy(r);
      ring.max_dy = static_cast<int16_t>(max_dy);
      ring.first_run = static_cast<uint32_t>(runs_.size());
      ring.first_pixel = static_cast<uint32_t>(offsets_.size());
      ring_runs(r, -max_dy, max_dy, [this](long dy, long x1, long x2) {
        runs_.push_back(RingRun{static_cast<int16_t>(dy), static_cast<int16_t>(x1), static_cast<int16_t>(x2)});
        for (long x = x1; x <= x2; ++x) offsets_.push_back(static_cast<int32_t>(dy * kScreenWidth + x));
      });
      ring.last_run = static_cast<uint32_t>(runs_.size());
      ring.last_pixel = static_cast<uint32_t>(offsets_.size());
    }
  }
  const Ring& ring(long r) const { return rings_[static_cast<std::size_t>(r)]; }
  const RingRun* runs() const { return runs_.data(); }
  const int32_t* offsets() const { return offsets_.data(); }

 private:
  std::array<Ring, kTableRadius + 1> rings_{};
  std::vector<RingRun> runs_;
  std::vector<int32_t> offsets_;
};

// Made at start-up, before any screen exists, so that no drawing asks
// whether it is there yet.
const RingTable kRingTable;

const RingTable& ring_table() { return kRingTable; }

std::array<Screen::SmallRing, Screen::kSmallRings> small_ring_offsets() {
  std::array<Screen::SmallRing, Screen::kSmallRings> rings;
  for (long r = 0; r < Screen::kSmallRings; ++r) {
    const auto& ring = kRingTable.ring(r);
    rings[static_cast<std::size_t>(r)] = {kRingTable.offsets() + ring.first_pixel,
                                          kRingTable.offsets() + ring.last_pixel, ring.max_dy};
  }
  return rings;
}

}  // namespace

// After the table, which this file makes first.
std::array<Screen::SmallRing, Screen::kSmallRings> Screen::small_rings = small_ring_offsets();

// The ring is the inner edge of a solid ellipse: every pixel of the ellipse
// that has a left, right, upper or lower neighbour outside it. Any path of such
// steps from the inside out has to cross the ring, so a fill in the ring's own
// colour started at the centre stays inside.
void Screen::draw_any_circle(float cx, float cy, float radius, int colour) {
  require_graphics();
  const long x0 = coord(cx), y0 = coord(cy);
  const double rounded =
      radius != radius ? 0.0 : round_half_even(std::min(static_cast<double>(radius), kFarRadius));  // NaN: 0
  if (rounded < 0) raise_error(kIllegalFunctionCall);
  if (colour < 0 || colour > 255) raise_error(kIllegalFunctionCall);
  const uint8_t c = static_cast<uint8_t>(colour);
  const long r = static_cast<long>(rounded);
  set_pen(x0, y0);
  if (r > kTableRadius || !ring_table_on_) {
    ring_by_rows(x0, y0, r, c);
    return;
  }
  const RingTable& table = ring_table();
  const RingTable::Ring& ring = table.ring(r);
  if (static_cast<unsigned long>(x0 - r) <= static_cast<unsigned long>(kScreenWidth - 1 - 2 * r) &&
      static_cast<unsigned long>(y0 - ring.max_dy) <= static_cast<unsigned long>(kScreenHeight - 1 - 2 * ring.max_dy)) {
    // Wholly on the screen: straight into the pixels.
    uint8_t* const centre = pixels_.data() + y0 * kScreenWidth + x0;
    const int32_t* const end = table.offsets() + ring.last_pixel;
    for (const int32_t* at = table.offsets() + ring.first_pixel; at != end; ++at) centre[*at] = c;
    return;
  }
  ring_by_runs(x0, y0, r, c);
}

// A ring of the table that the screen's edge cuts.
void Screen::ring_by_runs(long x0, long y0, long radius, uint8_t colour) {
  const RingTable& table = ring_table();
  const RingTable::Ring& ring = table.ring(radius);
  const RingRun* const end = table.runs() + ring.last_run;
  for (const RingRun* run = table.runs() + ring.first_run; run != end; ++run)
    span(y0 + run->dy, x0 + run->x1, x0 + run->x2, colour);
}

void Screen::ring_by_rows(long x0, long y0, long radius, uint8_t colour) {
  const long max_dy = ring_max_dy(radius);
  const long first = std::max(-max_dy, -y0), last = std::min(max_dy, kScreenHeight - 1 - y0);
  if (first > last) return;
  ring_runs(radius, first, last, [&](long dy, long x1, long x2) { span(y0 + dy, x0 + x1, x0 + x2, colour); });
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
