#include "backends/window/flash_limiter.h"

#include <algorithm>
#include <cmath>

namespace varko {

namespace {

// The linear light of each 6-bit level as the window shows it: widened to
// eight bits, then out of the display's sRGB curve.
const std::array<double, 64>& level_lights() {
  static const std::array<double, 64> lights = [] {
    std::array<double, 64> table{};
    for (int level = 0; level < 64; ++level) {
      const double c = ((level << 2) | (level >> 4)) / 255.0;
      table[static_cast<std::size_t>(level)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return table;
  }();
  return lights;
}

// The level whose light is nearest.
uint8_t level_of(double light) {
  const auto& lights = level_lights();
  const auto above = std::lower_bound(lights.begin(), lights.end(), light);
  if (above == lights.begin()) return 0;
  if (above == lights.end()) return 63;
  const auto below = above - 1;
  return static_cast<uint8_t>((light - *below <= *above - light ? below : above) - lights.begin());
}

using Linear = std::array<double, 3>;

Linear linear(const PaletteEntry& colour) {
  const auto& lights = level_lights();
  return {lights[colour.r & 63], lights[colour.g & 63], lights[colour.b & 63]};
}

double light(const Linear& colour) { return std::max({colour[0], colour[1], colour[2]}); }

}  // namespace

double colour_light(const PaletteEntry& colour) { return light(linear(colour)); }

double picture_light(const ScreenPixels& pixels, const Palette& palette) {
  std::array<uint32_t, 256> counts{};
  for (const uint8_t p : pixels) ++counts[p];
  double sum = 0;
  for (std::size_t k = 0; k < counts.size(); ++k)
    if (counts[k]) sum += counts[k] * colour_light(palette[k]);
  return sum / static_cast<double>(pixels.size());
}

int FlashLimiter::flashes_within_a_second(double now) const {
  return static_cast<int>(std::count_if(flashes_.begin(), flashes_.end(), [now](double t) { return t > now - 1.0; }));
}

const Palette& FlashLimiter::shown(const Palette& palette, const ScreenPixels& pixels, double now) {
  std::array<uint32_t, 256> counts{};
  for (const uint8_t p : pixels) ++counts[p];
  if (!started_) {
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      entries_[k].shown = linear(palette[k]);
      entries_[k].game = palette[k];
      entries_[k].low = light(entries_[k].shown);
      entries_[k].low_time = now;
    }
    shown_ = palette;
    started_ = true;
    last_ = now;
    return shown_;
  }
  const double passed = std::clamp(now - last_, 0.0, 0.1);
  last_ = now;
  while (!flashes_.empty() && flashes_.front() <= now - 1.0) flashes_.pop_front();

  bool began_now = false;
  double tint_left = kTint;  // of this present, for all entries
  settling_ = false;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    Entry& e = entries_[k];
    if (palette[k] != e.game) {
      e.game = palette[k];
      e.changed = now;
    }
    const Linear target = linear(palette[k]);
    const double share = counts[k] / static_cast<double>(pixels.size());
    // The darkest it showed within about a second: what a flash rises from.
    if (now - e.low_time > 1.0) {
      e.low = light(e.shown);
      e.low_time = now;
    }
    // Nowhere on the screen, no lighter than shown, or too little of the
    // picture to flash: shown as it is.
    if (share == 0 || light(target) <= light(e.shown) + 1e-12 || light(target) <= e.low + kGentle / share) {
      e.shown = target;
      e.state = State::kFollowing;
    } else {
      if (e.state == State::kFollowing) {
        e.rest = e.shown;
        if (static_cast<int>(flashes_.size()) >= kMostFlashes) {
          e.state = State::kHeld;  // one flash too many: not shown
        } else {
          e.state = State::kTint;
          e.began = now;
          if (!began_now) flashes_.push_back(now);
          began_now = true;
        }
      }
      if (e.state == State::kTint && now - e.began > kLongestTint) e.state = State::kHeld;
      if (e.state != State::kGliding && now - e.changed >= kSteady) e.state = State::kGliding;
      switch (e.state) {
        case State::kTint: {
          // As far towards the game's colour as the tint's light allows; a
          // primary that darkens is shown dark at once.
          const double most = std::max(light(e.rest), e.low + tint_left / share);
          double part = 1;
          for (std::size_t c = 0; c < 3; ++c)
            if (target[c] > e.rest[c]) part = std::min(part, (most - e.rest[c]) / (target[c] - e.rest[c]));
          part = std::clamp(part, 0.0, 1.0);
          for (std::size_t c = 0; c < 3; ++c)
            e.shown[c] = target[c] > e.rest[c] ? e.rest[c] + (target[c] - e.rest[c]) * part : target[c];
          tint_left = std::max(0.0, tint_left - share * std::max(0.0, light(e.shown) - e.low));
          break;
        }
        case State::kHeld:
          for (std::size_t c = 0; c < 3; ++c) e.shown[c] = std::min(e.rest[c], target[c]);
          break;
        case State::kGliding: {
          const double step = kGlidePerSecond * passed / share;
          for (std::size_t c = 0; c < 3; ++c) e.shown[c] = std::min(target[c], e.shown[c] + step);
          if (e.shown == target) e.state = State::kFollowing;
          break;
        }
        case State::kFollowing: break;
      }
    }
    if (light(e.shown) < e.low) {
      e.low = light(e.shown);
      e.low_time = now;
    }
    if (e.shown != target) settling_ = true;
  }
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    const Entry& e = entries_[k];
    // A colour shown as the game has it keeps its own levels exactly.
    shown_[k] = e.shown == linear(palette[k])
                    ? palette[k]
                    : PaletteEntry{level_of(e.shown[0]), level_of(e.shown[1]), level_of(e.shown[2])};
  }
  return shown_;
}

}  // namespace varko
