#pragma once
// The sound kit as the game sees it on a clock that may rewind: what the game
// does while it plays polls again is not heard again. Effects of those polls
// are dropped, but for one the first play did not have (the other pilot's
// hit, foreseen wrongly) while it is still recent; music switched on or off
// there is put right once play is past them, at the kit's next call.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/forwarding_sound_kit.h"

namespace varko {

class HeldBackSoundKit : public ForwardingSoundKit {
 public:
  HeldBackSoundKit(SoundKit& kit, const Clock& clock) : ForwardingSoundKit(kit), kit_(kit), clock_(clock) {}

  int32_t sound_output_start(int16_t channels, int16_t mode) override {
    if (clock_.rerunning()) {
      wanted_output_ = 1;
      channels_ = channels;
      mode_ = mode;
      return 0;
    }
    pay_debts();
    told_output_ = 1;
    return kit_.sound_output_start(channels, mode);
  }
  void music_start() override {
    if (clock_.rerunning()) {
      wanted_music_ = 1;
      return;
    }
    pay_debts();
    told_music_ = 1;
    kit_.music_start();
  }
  uint8_t music_control(int16_t op) override {
    pay_debts();
    return kit_.music_control(op);
  }
  void sample_play(int16_t channel, int16_t sample, int32_t rate, int16_t level, int16_t pan) override {
    const double now = clock_.now();
    if (clock_.rerunning()) {
      if (furthest_ - now > kRecent) return;
      for (const Heard& heard : heard_) {
        if (heard.at == now && heard.channel == channel && heard.sample == sample) return;
      }
    } else {
      furthest_ = std::max(furthest_, now);
      pay_debts();
    }
    heard_[next_heard_] = {now, channel, sample};
    next_heard_ = (next_heard_ + 1) % heard_.size();
    kit_.sample_play(channel, sample, rate, level, pan);
  }
  void music_stop() override {
    if (clock_.rerunning()) {
      wanted_music_ = 0;
      return;
    }
    pay_debts();
    told_music_ = 0;
    kit_.music_stop();
  }
  void sound_output_stop() override {
    if (clock_.rerunning()) {
      wanted_output_ = 0;
      return;
    }
    pay_debts();
    told_output_ = 0;
    kit_.sound_output_stop();
  }

 private:
  // The last word on the music and the output from the polls played again,
  // said once, and only where it differs from what the kit was last told.
  void pay_debts() {
    const int8_t music = wanted_music_, output = wanted_output_;
    wanted_music_ = wanted_output_ = kNoWord;
    if (music == 0 && told_music_ != 0) {
      told_music_ = 0;
      kit_.music_stop();
    }
    if (output == 0 && told_output_ != 0) {
      told_output_ = 0;
      kit_.sound_output_stop();
    }
    if (output == 1 && told_output_ != 1) {
      told_output_ = 1;
      kit_.sound_output_start(channels_, mode_);
    }
    if (music == 1 && told_music_ != 1) {
      told_music_ = 1;
      kit_.music_start();
    }
  }

  // An effect this long behind the furthest play has had its moment.
  static constexpr double kRecent = 0.1;
  struct Heard {
    double at = -1;
    int16_t channel = 0, sample = 0;
  };

  static constexpr int8_t kNoWord = -1;
  SoundKit& kit_;
  const Clock& clock_;
  // 1 on, 0 off, kNoWord not said (yet).
  int8_t told_music_ = kNoWord, told_output_ = kNoWord;
  int8_t wanted_music_ = kNoWord, wanted_output_ = kNoWord;
  int16_t channels_ = 0, mode_ = 0;
  // The effects of the last moments, by the time they were played at.
  std::array<Heard, 512> heard_{};
  std::size_t next_heard_ = 0;
  double furthest_ = 0;
};

}  // namespace varko
