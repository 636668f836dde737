#include "platform/sound_effects.h"

#include <array>

#include "platform/numbers.h"

namespace varko {

namespace {

// The last argument of every effect: the sample's own pan.
constexpr int16_t kEffectPan = 255;

// How an effect picks its channels.
enum class Channels : uint8_t {
  kFixed,     // one channel, music_channels + offset
  kRotating,  // count times over music_channels + 3, + 4, + 5 in turn
  kLastTwo,   // music_channels + 7 and + 8, the same sound on both
};

struct EffectEntry {
  int16_t sample;
  int32_t rate;  // a laser's hit draws its rate at each call; this is its base
  int16_t level;
  Channels channels;
  int16_t offset;  // for Channels::kFixed
};

// Indexed by SoundEffect. Original: the game named its effects with strings,
// and a name outside the table played the previous call's sample at rate 0;
// it never passed one, and a typed effect cannot.
constexpr std::array<EffectEntry, 4> kEffects{{
    {98, 9400, 64, Channels::kFixed, 1},     // gun
    {95, 8000, 54, Channels::kFixed, 2},     // laser
    {97, 8000, 55, Channels::kRotating, 0},  // hit
    {97, 7000, 64, Channels::kLastTwo, 0},   // hit2
}};

}  // namespace

void play_effect(SoundState& sound, SoundKit& kit, Random& rng, int16_t& shared_index, SoundEffect effect,
                 float count) {
  if (sound.sound_on == 0) return;

  const EffectEntry& entry = kEffects.at(static_cast<std::size_t>(effect));
  sound.effect_sample = entry.sample;
  sound.effect_rate = entry.rate;
  const int16_t base = sound.music_channels;

  switch (entry.channels) {
    case Channels::kFixed:
      kit.sample_play(static_cast<int16_t>(base + entry.offset), sound.effect_sample, sound.effect_rate, entry.level,
                      kEffectPan);
      return;
    case Channels::kLastTwo:
      // One draw, the same sound on both of the last two channels.
      sound.effect_rate = entry.rate + static_cast<int32_t>(whole(rng.random_unit() * 2000.0f));
      kit.sample_play(static_cast<int16_t>(base + 7), sound.effect_sample, sound.effect_rate, entry.level, kEffectPan);
      kit.sample_play(static_cast<int16_t>(base + 8), sound.effect_sample, sound.effect_rate, entry.level, kEffectPan);
      return;
    case Channels::kRotating: {
      // Hits rotate over three channels so that quick hits do not cut each
      // other off. The loop runs on the game's shared counter, as it always did.
      const int16_t times = to_int16(count);
      for (shared_index = 1; shared_index <= times; shared_index = to_int16(shared_index + 1.0)) {
        sound.effect_slot = static_cast<int16_t>(sound.effect_slot + 1);
        if (sound.effect_slot == 6) sound.effect_slot = 3;
        kit.sample_play(static_cast<int16_t>(base + sound.effect_slot), sound.effect_sample, sound.effect_rate,
                        entry.level, kEffectPan);
      }
      return;
    }
  }
}

}  // namespace varko
