#include <gtest/gtest.h>

#include "platform/numbers.h"
#include "platform/random.h"
#include "platform/run_error.h"

namespace varko {
namespace {

TEST(Random, EachDrawIsTheNewStateOverTwoToThe24Exactly) {
  Random rng;
  EXPECT_EQ(rng.random_unit(), 11837123.0f / 16777216.0f);
  // Every draw is a whole number of 2^-24 steps: the state itself, to the
  // last bit, which a near comparison would not tell.
  for (int k = 0; k < 1000; ++k) {
    const float value = rng.random_unit();
    ASSERT_EQ(value * 16777216.0f, static_cast<float>(rng.state())) << "draw " << k;
    ASSERT_LT(value, 1.0f);
  }
}

TEST(Random, SeedKeepsTheLowByteAndMixesTheHighBits) {
  Random rng;
  rng.set_state(0xABCDEF);
  // 1.0 as a double is 0x3FF0000000000000: high 16 bits 0x3FF0, next 0x0000.
  rng.seed_random(1.0f);
  EXPECT_EQ(rng.state(), (0x3FF0u << 8) | 0xEFu);
  // 43200.5 = 0x40E5181000000000: 0x40E5 ^ 0x1810 = 0x58F5.
  rng.seed_random(43200.5f);
  EXPECT_EQ(rng.state(), (0x58F5u << 8) | 0xEFu);
}

TEST(Numbers, RoundingToIntegersGoesHalfToEven) {
  struct Case {
    double in;
    int out;
  };
  for (const Case c :
       {Case{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {12.51, 13}, {-2.4, -2}, {32767.4, 32767}}) {
    EXPECT_EQ(to_int16(c.in), c.out) << c.in;
  }
  EXPECT_EQ(whole(-2.4f), -3.0f);
  EXPECT_EQ(whole(2.9f), 2.0f);
}

TEST(Numbers, OutOfRangeIsOverflow) {
  for (double v : {32767.6, -32768.6, 1e9}) {
    try {
      to_int16(v);
      FAIL() << v;
    } catch (const RunError& e) {
      EXPECT_EQ(e.code(), kOverflow);
    }
  }
}

}  // namespace
}  // namespace varko
