// The readers of numbers in text, and their stand-ins through the C library
// that the browser's build uses: the same answer for every text, so that a
// script or a score table reads alike in either.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/number_text.h"

namespace varko {
namespace {

struct Case {
  const char* text;
  std::optional<double> decimal;  // what decimal_value gives
  std::optional<float> real;      // what real_value gives
};

const Case kCases[] = {
    {"1500", 1500.0, 1500.0f},
    {"0.25", 0.25, 0.25f},
    {"-3.", -3.0, -3.0f},
    {".5", 0.5, 0.5f},
    {"43200.5", 43200.5, 43200.5f},
    {"0.1", 0.1, 0.1f},
    {"2e3", std::nullopt, 2000.0f},
    {"-1.5E-2", std::nullopt, -0.015f},
    {"1e", std::nullopt, std::nullopt},
    {"1e+", std::nullopt, std::nullopt},
    {"", std::nullopt, std::nullopt},
    {".", std::nullopt, std::nullopt},
    {"-", std::nullopt, std::nullopt},
    {"+1", std::nullopt, std::nullopt},
    {" 1", std::nullopt, std::nullopt},
    {"1 ", std::nullopt, std::nullopt},
    {"1.2.3", std::nullopt, std::nullopt},
    {"0x10", std::nullopt, std::nullopt},
    {"1e50", std::nullopt, std::nullopt},  // past a float
    {"3e38", std::nullopt, 3e38f},
    {"inf", std::nullopt, INFINITY},
    {"-Infinity", std::nullopt, -INFINITY},
    {"infin", std::nullopt, std::nullopt},
    {"12abc", std::nullopt, std::nullopt},
};

TEST(NumberText, ReadsWhatIsWholeAndNothingElse) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decimal_value(c.text), c.decimal);
    EXPECT_EQ(real_value(c.text), c.real);
    EXPECT_EQ(decimal_value_by_strtod(c.text), c.decimal);
    EXPECT_EQ(real_value_by_strtof(c.text), c.real);
  }
}

TEST(NumberText, NanIsANumberOfATableButNoDecimal) {
  for (const char* text : {"nan", "-NaN", "nan(123_ab)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decimal_value(text));
    ASSERT_TRUE(real_value(text));
    EXPECT_TRUE(std::isnan(*real_value(text)));
    ASSERT_TRUE(real_value_by_strtof(text));
    EXPECT_TRUE(std::isnan(*real_value_by_strtof(text)));
  }
  EXPECT_FALSE(real_value("nan(1-2)"));
  EXPECT_FALSE(real_value_by_strtof("nan(1-2)"));
}

// Every seed a recording may write, and a spread of other values: both
// readers round each to the same double and float.
TEST(NumberText, BothReadersRoundAlike) {
  char text[64];
  for (int k = 0; k < 20000; ++k) {
    const double value = (k * 7919 % 8640000) / 100.0 + k * 1e-7;
    for (int decimals : {0, 2, 7, 12}) {
      std::snprintf(text, sizeof text, "%.*f", decimals, value);
      ASSERT_EQ(decimal_value(text), decimal_value_by_strtod(text)) << text;
      std::snprintf(text, sizeof text, "%.*e", decimals, value * (k % 2 ? 1e-30 : 1e30));
      ASSERT_EQ(real_value(text), real_value_by_strtof(text)) << text;
    }
  }
}

}  // namespace
}  // namespace varko
