#pragma once
// The machine of a headless run: the virtual clock, a sound kit that only
// counts, and the game on them.
#include <cstddef>
#include <cstdint>

#include "backends/timeline/game_machine.h"
#include "platform/sound_kit.h"

namespace varko {

// The recording kit, but one whose record of effects stays bounded: a long
// run plays millions of them and nobody reads them back.
class HeadlessSoundKit : public RecordingSoundKit {
 public:
  bool audible() const override { return false; }  // nothing is ever heard
  void sample_play(int16_t channel, int16_t sample, int32_t rate, int16_t level, int16_t pan) override {
    RecordingSoundKit::sample_play(channel, sample, rate, level, pan);
    if (calls.size() > kKeep * 2) calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(kKeep));
  }

 private:
  static constexpr std::size_t kKeep = 4096;
};

using HeadlessMachine = GameMachine<HeadlessSoundKit, VirtualClock, SoundPath::kHeldBack>;

}  // namespace varko
