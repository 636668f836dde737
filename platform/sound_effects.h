#pragma once
// Named game events played as samples of the music module, on the effect
// channels above the music's own.
#include <cstdint>

#include "platform/random.h"
#include "platform/sound_kit.h"

namespace varko {

// The game's effects, in the order of their table (platform/sound_effects.cpp).
enum class SoundEffect : uint8_t {
  kGun,    // the player's gun fires
  kLaser,  // an opponent's laser fires
  kHit,    // a gun shot hits an opponent
  kHit2,   // a laser hits the player
};

// The sound state of the run, set up at start-up.
struct SoundState {
  ModuleHeader module_header;
  int16_t music_channels = 0;   // channel-map bytes that are not 255
  int16_t output_channels = 8;  // music_channels + 8
  float sound_on = 1;           // 0 when the player has switched sound off
  int16_t effect_slot = 3;      // rotating offset of a hit: 4, 5, 3, ...
  int16_t effect_sample = 0;    // survives from call to call
  int32_t effect_rate = 0;
  int16_t sound_irq = 0, sound_dma = 0;
};

// Plays one effect. shared_index is the game's shared integer counter, which
// the repetition of a hit counts with; count matters only for a hit.
void play_effect(SoundState& sound, SoundKit& kit, Random& rng, int16_t& shared_index, SoundEffect effect, float count);

}  // namespace varko
