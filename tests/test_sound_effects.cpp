/*
 * Plays each sound effect against a kit that records its calls, then compares the recorded
 * channel, sample, rate and level with fixed values. The fixture owns all that play_effect can
 * change: the sound state with its rotating slot, the random generator and the counter shared with
 * the caller. The tests therefore check what an effect leaves alone as well as what it plays.
 */
#include <gtest/gtest.h>

#include "platform/run_error.h"
#include "platform/sound_effects.h"

namespace varko {
namespace {

struct EffectFixture : ::testing::Test {
  SoundState sound;
  RecordingSoundKit kit;
  Random rng;
  int16_t shared_index = 0;

  void SetUp() override {
    // Four music channels out of twelve leave 5 to 12 for effects: the gun is expected on 5, the
    // laser on 6, hits on 7 to 9 and the second hit on 11 and 12.
    sound.music_channels = 4;
    sound.output_channels = 12;
    sound.effect_slot = 3;  // as the main loop leaves it
  }
  void play(SoundEffect effect, float count = 1) { play_effect(sound, kit, rng, shared_index, effect, count); }
  std::vector<long> channels() const {
    std::vector<long> out;
    for (const auto& call : kit.named("sample_play")) out.push_back(call.args[0]);
    return out;
  }
};

TEST_F(EffectFixture, GunAndLaserPlayTheirTableEntries) {
  struct Case {
    SoundEffect effect;
    long channel, sample, rate, level;
  };
  for (const Case c : {Case{SoundEffect::kGun, 5, 98, 9400, 64}, {SoundEffect::kLaser, 6, 95, 8000, 54}}) {
    kit.calls.clear();
    play(c.effect);
    ASSERT_EQ(kit.calls.size(), 1u) << c.sample;
    EXPECT_EQ(kit.calls[0], (SoundCall{"sample_play", {c.channel, c.sample, c.rate, c.level, 255}})) << c.sample;
  }
  EXPECT_EQ(sound.effect_slot, 3);
}

TEST_F(EffectFixture, HitsRotateOverThreeChannelsFromTheFirstAfterAReset) {
  for (int k = 0; k < 5; ++k) play(SoundEffect::kHit);
  // The slot steps before the sample plays: from 3 it goes to 4, which is channel 4 + 4 = 8, then
  // to 5 for channel 9, then wraps to 3 for channel 7.
  EXPECT_EQ(channels(), (std::vector<long>{8, 9, 7, 8, 9}));
  for (const auto& call : kit.named("sample_play"))
    EXPECT_EQ(call.args, (std::vector<long>{call.args[0], 97, 8000, 55, 255}));
  EXPECT_EQ(sound.effect_slot, 5);
}

TEST_F(EffectFixture, HitCountRepeatsOnTheSharedCounter) {
  struct Case {
    float count;
    size_t plays;
    int16_t index_after;
  };
  // Counts round to the nearest integer with halves going to the even one, so 2.5 plays twice and
  // 3.5 four times. The counter ends one past the rounded count, and even a count of 0 replaces
  // the 77 with 1.
  for (const Case c : {Case{1, 1, 2}, {3, 3, 4}, {2.5f, 2, 3}, {3.5f, 4, 5}, {0, 0, 1}, {0.4f, 0, 1}}) {
    kit.calls.clear();
    shared_index = 77;
    play(SoundEffect::kHit, c.count);
    EXPECT_EQ(kit.calls.size(), c.plays) << c.count;
    EXPECT_EQ(shared_index, c.index_after) << c.count;
  }
}

TEST_F(EffectFixture, HitCountTooLargeForAnIntegerOverflows) {
  try {
    // 40000 is above 32767, the largest int16_t, and the error has to come before the first sample
    // is played.
    play(SoundEffect::kHit, 40000);
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), kOverflow);
  }
  EXPECT_TRUE(kit.calls.empty());
}

TEST_F(EffectFixture, Hit2PlaysOneDrawnRateOnTheLastTwoChannels) {
  // The copy draws the same numbers as the fixture's generator. A draw of 0.5 gives 7000 + 1000 =
  // 8000 for both channels; equal states at the end show that each play draws exactly once.
  Random twin = rng;
  for (int k = 0; k < 200; ++k) {
    kit.calls.clear();
    const long expected = 7000 + static_cast<long>(twin.random_unit() * 2000.0f);
    play(SoundEffect::kHit2, 7);
    ASSERT_EQ(kit.calls.size(), 2u);
    EXPECT_EQ(kit.calls[0], (SoundCall{"sample_play", {11, 97, expected, 64, 255}}));
    EXPECT_EQ(kit.calls[1], (SoundCall{"sample_play", {12, 97, expected, 64, 255}}));
    EXPECT_GE(expected, 7000);
    EXPECT_LE(expected, 8999);
  }
  // The 7 has no effect: neither the slot nor the shared counter moved.
  EXPECT_EQ(sound.effect_slot, 3);
  EXPECT_EQ(shared_index, 0);
  EXPECT_EQ(rng.state(), twin.state());
}

TEST_F(EffectFixture, SoundOffMakesNoCallAndMovesNothing) {
  sound.sound_on = 0;
  // The second hit would draw a rate, so an unchanged state shows that the sound switch is looked
  // at before the draw.
  const uint32_t state = rng.state();
  for (const SoundEffect effect : {SoundEffect::kGun, SoundEffect::kLaser, SoundEffect::kHit, SoundEffect::kHit2})
    play(effect, 3);
  EXPECT_TRUE(kit.calls.empty());
  EXPECT_EQ(sound.effect_slot, 3);
  EXPECT_EQ(shared_index, 0);
  EXPECT_EQ(rng.state(), state);
}

// A hit after a laser takes the hit's own sample and rate, not what the call
// before left in the sound state.
TEST_F(EffectFixture, EachEffectSetsItsOwnSampleAndRate) {
  play(SoundEffect::kLaser);
  play(SoundEffect::kHit);
  ASSERT_EQ(kit.calls.size(), 2u);
  EXPECT_EQ(kit.calls[1], (SoundCall{"sample_play", {8, 97, 8000, 55, 255}}));
  EXPECT_EQ(sound.effect_sample, 97);
}

}  // namespace
}  // namespace varko
