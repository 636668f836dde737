#include "platform/sound_effects.h"

#include "platform/numbers.h"

namespace varko {

namespace {

// The last argument of every effect: the sample's own pan.
constexpr int16_t kEffectPan = 255;

struct EffectEntry {
  std::string_view name;
  int16_t sample;
  int32_t rate;
};

// "HIT2" draws its rate at each call; the table gives its base.
constexpr EffectEntry kEffects[] = {
    {"GUN", 98, 9400},
    {"LASER", 95, 8000},
    {"HIT", 97, 8000},
    {"HIT2", 97, 7000},
};

}  // namespace

void play_effect(SoundState& sound, SoundKit& kit, Random& rng, int16_t& shared_index, std::string_view effect_name,
                 float count) {
  if (sound.sound_on == 0) return;

  // A name we do not know keeps the sample of the call before, at rate 0.
  sound.effect_rate = 0;
  for (const auto& entry : kEffects) {
    if (entry.name == effect_name) {
      sound.effect_sample = entry.sample;
      sound.effect_rate = entry.rate;
      break;
    }
  }

  const int16_t base = sound.music_channels;
  if (effect_name == "HIT2") {
    // One draw, the same sound on both of the last two channels.
    sound.effect_rate = 7000 + static_cast<int32_t>(whole(rng.random_unit() * 2000.0f));
    kit.sample_play(static_cast<int16_t>(base + 7), sound.effect_sample, sound.effect_rate, 64, kEffectPan);
    kit.sample_play(static_cast<int16_t>(base + 8), sound.effect_sample, sound.effect_rate, 64, kEffectPan);
    return;
  }
  if (effect_name == "GUN") {
    kit.sample_play(static_cast<int16_t>(base + 1), sound.effect_sample, sound.effect_rate, 64, kEffectPan);
    return;
  }
  if (effect_name == "LASER") {
    kit.sample_play(static_cast<int16_t>(base + 2), sound.effect_sample, sound.effect_rate, 54, kEffectPan);
    return;
  }

  // Hits rotate over three channels so that quick hits do not cut each other
  // off. The loop runs on the game's shared counter, as it always did.
  const int16_t times = to_int16(count);
  for (shared_index = 1; shared_index <= times; shared_index = to_int16(shared_index + 1.0)) {
    sound.effect_slot = static_cast<int16_t>(sound.effect_slot + 1);
    if (sound.effect_slot == 6) sound.effect_slot = 3;
    kit.sample_play(static_cast<int16_t>(base + sound.effect_slot), sound.effect_sample, sound.effect_rate, 55,
                    kEffectPan);
  }
}

}  // namespace varko
