#pragma once
// --calm: what the window shows of the game's palette flashes, for players
// whom flashing light troubles. The game's own palette, its timeline and
// every screenshot stay as they are; only the colours presented change.
//
// A flash is a palette entry that brightens a good share of the picture
// (the background's streak flash, a blast's disc, the player's red end, the
// menu's white). Shown calmly, it becomes a soft tint: the picture's light
// rises by at most kTint above the darkest it showed within a second, for
// at most kLongestTint, and at most kMostFlashes tints begin in any second;
// a flash beyond those is not shown at all. Going dark is shown at once, and
// so is a rise too small to flash (text fading in, a plane's own colour). A
// colour the game then holds for kSteady is its colour from then on: the
// picture glides to it, slower than any flash.
//
// The light of a colour here is that of its brightest primary, linear:
// full blue and full red weigh as much as white. Light as the eye measures
// it would let a whole screen of saturated red or blue flash unchecked.
#include <array>
#include <cstdint>
#include <deque>

#include "platform/screen.h"

namespace varko {

using ScreenPixels = std::array<uint8_t, kScreenWidth * kScreenHeight>;

// A colour's light, 0 (black) to 1.
double colour_light(const PaletteEntry& colour);
// The picture's light: the mean of its pixels' colours' light.
double picture_light(const ScreenPixels& pixels, const Palette& palette);

class FlashLimiter {
 public:
  static constexpr double kTint = 0.06;            // the most light a flash adds to the picture
  static constexpr double kGentle = 0.02;          // a rise of less, in a second, is no flash
  static constexpr double kLongestTint = 0.1;      // seconds
  static constexpr int kMostFlashes = 3;           // beginning in any one second
  static constexpr double kSteady = 0.5;           // seconds a colour is held before it is the game's
  static constexpr double kGlidePerSecond = 0.25;  // light a held colour brings to the picture per second

  // The palette to present for the game's, over its pixels, at `now` (the
  // window's wall, in seconds).
  const Palette& shown(const Palette& palette, const ScreenPixels& pixels, double now);
  // Whether what is shown still differs from the game's palette: the window
  // presents again, though the game draws nothing, until it does not.
  bool settling() const { return settling_; }
  // How many flashes began in the second up to `now`.
  int flashes_within_a_second(double now) const;

 private:
  enum class State : uint8_t { kFollowing, kTint, kHeld, kGliding };
  struct Entry {
    std::array<double, 3> shown{};  // linear, 0..1
    std::array<double, 3> rest{};   // what it showed before the flash
    PaletteEntry game{};
    double changed = -1e9;  // when the game last changed it
    double began = 0;       // when its flash began
    double low = 0;         // the least light it showed lately
    double low_time = 0;    // and when
    State state = State::kFollowing;
  };

  std::array<Entry, 256> entries_{};
  std::deque<double> flashes_;  // when each of the last second's began
  Palette shown_{};
  double last_ = -1e9;  // the last present's time
  bool started_ = false;
  bool settling_ = false;
};

}  // namespace varko
