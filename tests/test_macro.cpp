// The drawing macro language: moves, prefixes, scale, the turned path with its
// fractions and carries, and every malformed text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/run_error.h"
#include "platform/screen.h"

namespace varko {
namespace {

struct Macro : ::testing::Test {
  Macro() { screen.set_mode(13); }

  int lit() const {
    int count = 0;
    for (uint8_t p : screen.pixels()) count += p != 0;
    return count;
  }
  // Every pixel of the horizontal or vertical run from (x1, y1) to (x2, y2).
  bool run_is(int x1, int y1, int x2, int y2, int colour) const {
    const int sx = (x2 > x1) - (x2 < x1), sy = (y2 > y1) - (y2 < y1);
    for (int x = x1, y = y1;; x += sx, y += sy) {
      if (screen.pixel(x, y) != colour) return false;
      if (x == x2 && y == y2) return true;
    }
  }
  int error_of(std::string_view text) {
    try {
      screen.draw_macro(text);
    } catch (const RunError& e) {
      return e.code();
    }
    return 0;
  }

  Screen screen;
};

struct PenCase {
  const char* text;
  Pen pen;
};

// The pen after a whole text, starting from a known point; unturned moves
// keep the half-pixel fractions of the absolute start.
TEST_F(Macro, MovesLeaveThePenWhereTheTableSays) {
  // clang-format off
  const std::vector<PenCase> cases = {
      {"bm50,60 U", {50, 59, 128, 128}},
      {"bm50,60 U7", {50, 53, 128, 128}},
      {"bm50,60 D7", {50, 67, 128, 128}},
      {"bm50,60 L7", {43, 60, 128, 128}},
      {"bm50,60 R7", {57, 60, 128, 128}},
      {"bm50,60 E3", {53, 57, 128, 128}},
      {"bm50,60 F3", {53, 63, 128, 128}},
      {"bm50,60 G3", {47, 63, 128, 128}},
      {"bm50,60 H3", {47, 57, 128, 128}},
      {"bm50,60 U-7", {50, 67, 128, 128}},
      {"bm50,60 U+++7", {50, 53, 128, 128}},
      {"bm50,60 M -2,0", {48, 60, 128, 128}},
      {"bm50,60 M+1,+0", {51, 60, 128, 128}},
      {"bm50,60 M-0,-3", {50, 57, 128, 128}},
      {"bm50,60 M+4,5", {54, 65, 128, 128}},  // y without sign, still relative
      {"bm50,60 M2,0", {2, 0, 128, 128}},
      {"bm50,60 M 2,-5", {2, -5, 128, 128}},  // absolute: only x decides
      {"bm50,60 BM-15,-15", {35, 45, 128, 128}},
      {"bm50,60 NU15", {50, 60, 128, 128}},
      {"bm50,60 NM+2,+11", {50, 60, 128, 128}},
      {"bm50,60 NM9,9", {50, 60, 128, 128}},
      {"bm50,60 BNU5 U1", {50, 59, 128, 128}},  // both prefixes go after one move
      {"bm50,60 C3 BC4 U5", {50, 55, 128, 128}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    screen.draw_macro(c.text);
    EXPECT_EQ(screen.pen(), c.pen);
  }
}

TEST_F(Macro, DrawsAsThePrefixesSay) {
  screen.draw_macro("bm100,50 C9 NU15 NM+2,+11 BM-15,-15 R3");
  EXPECT_TRUE(run_is(100, 50, 100, 35, 9));
  EXPECT_EQ(screen.pixel(102, 61), 9);
  EXPECT_TRUE(run_is(85, 35, 88, 35, 9));
  // Nothing on the blind move's path.
  EXPECT_EQ(screen.pixel(93, 43), 0);
  EXPECT_EQ(lit(), 16 + 11 + 4);
}

TEST_F(Macro, BlanksAndCaseAreIgnored) {
  const std::vector<std::string> texts = {"BM10,20C7R5D5", "bm10,20c7r5d5", " b m 10 , 20\tc 7 r 5  d\t5 ",
                                          "Bm+++10,20 C07 R+5 D05"};
  // The last one is relative from (0, 0): the pen starts there.
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    Screen s;
    s.set_mode(13);
    s.draw_macro(text);
    EXPECT_EQ(s.pen(), (Pen{15, 25, 128, 128}));
    EXPECT_EQ(s.pixel(15, 20), 7);
    EXPECT_EQ(s.pixel(15, 25), 7);
    EXPECT_EQ(s.macro_state().colour, 7);
  }
  screen.draw_macro("bm0,0 ta 90 nu 11");
  EXPECT_TRUE(screen.macro_state().angle_on);
}

struct ScaleCase {
  const char* text;
  int x, y;
};

TEST_F(Macro, ScaleTruncatesTowardsZero) {
  const std::vector<ScaleCase> cases = {
      {"S3U17", 100, 88},  {"S4U17", 100, 83},   {"U17", 100, 83},      {"S3U-17", 100, 112}, {"S1U3", 100, 100},
      {"S1U-3", 100, 100}, {"S255R4", 355, 100}, {"S3M+5,-5", 103, 97}, {"S2L3", 99, 100},    {"S7G5", 92, 108},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Screen s;
    s.set_mode(13);
    s.draw_macro("bm100,100");
    s.draw_macro(c.text);
    EXPECT_EQ(s.pen(), (Pen{static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), 128, 128}));
  }
  // The scale does not touch an absolute move.
  screen.draw_macro("S3 BM100,100");
  EXPECT_EQ(screen.pen(), (Pen{100, 100, 128, 128}));
}

// Turned moves from (100, 50) with its half-pixel start: the ends of the drawn
// lines and the pen with its fractions, worked out by hand from the single
// coefficients and exact sums.
struct TurnCase {
  const char* text;
  std::vector<std::array<int, 2>> ends;
  Pen pen;
};

TEST_F(Macro, TurnedMovesCarryTheirFractions) {
  const std::vector<TurnCase> cases = {
      {"TA90U10", {{88, 50}}, {88, 50, 123, 128}},
      {"TA-270U10", {{88, 50}}, {88, 50, 123, 128}},
      {"S3TA45U17", {{90, 42}}, {90, 42, 77, 4}},
      {"TA30R10", {{109, 46}}, {109, 46, 41, 87}},
      // B of TA30 is exactly -213/512: odd counts give exact halves of 1/256,
      // which go to the even neighbour.
      {"TA30R1", {{101, 50}}, {101, 50, 94, 22}},
      {"TA30R3", {{103, 49}}, {103, 49, 25, 64}},
      {"TA180U10", {{100, 60}}, {100, 60, 128, 128}},
      {"S3TA270U17M+4,+2", {{114, 50}, {113, 52}}, {113, 52, 184, 255}},
      {"S3TA323U17", {{109, 40}}, {109, 40, 46, 235}},
      {"TA37R5R5R5", {{104, 47}, {108, 45}, {112, 42}}, {112, 42, 122, 253}},
      {"TA1U100", {{98, -50}}, {98, -50, 103, 132}},
      {"S7TA135M-9,+4", {{117, 54}}, {117, 54, 14, 96}},
      {"TA0U10", {{100, 40}}, {100, 40, 128, 128}},
      {"TA360U10", {{100, 40}}, {100, 40, 128, 128}},
      {"TA90NU10", {{88, 50}}, {100, 50, 128, 128}},
      {"TA90M200,9", {{200, 9}}, {200, 9, 128, 128}},  // absolute ignores the turn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Screen s;
    s.set_mode(13);
    s.draw_macro("bm100,50 C5");
    s.draw_macro(c.text);
    EXPECT_EQ(s.pen(), c.pen);
    for (const auto& end : c.ends) {
      if (end[1] >= 0) {
        EXPECT_EQ(s.pixel(end[0], end[1]), 5) << end[0] << "," << end[1];
      }
    }
  }
  // The worked example draws the whole row from 100 back to 88.
  screen.draw_macro("bm100,50");
  screen.draw_macro("TA90U10");
  EXPECT_TRUE(run_is(100, 50, 88, 50, 15));
}

TEST_F(Macro, TurnStaysOnAndKeepsItsCoefficients) {
  screen.draw_macro("TA90");
  const MacroState m = screen.macro_state();
  EXPECT_TRUE(m.angle_on);
  EXPECT_EQ(m.angle, 90.0f);
  EXPECT_FLOAT_EQ(m.c, 1.2018779f);
  EXPECT_EQ(m.b, -0.83203125f);
  screen.draw_macro("TA-90");
  EXPECT_EQ(screen.macro_state().angle, 270.0f);
  EXPECT_EQ(screen.macro_state().c, -m.c);
}

TEST_F(Macro, ThePenIsSharedWithTheLineOperation) {
  screen.draw_line(20, 30, 40, 30, 6);
  screen.draw_macro("C6 U5");
  EXPECT_TRUE(run_is(40, 30, 40, 25, 6));
  EXPECT_EQ(screen.pen(), (Pen{40, 25, 128, 128}));
}

TEST_F(Macro, ColourWrapsAndAFifthDigitOnlyEndsTheText) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"C255", 255}, {"C256", 0}, {"C-1", 255}, {"C300", 44}, {"C12345", 57}, {"C 0009", 9},
  };
  for (const auto& [text, colour] : cases) {
    SCOPED_TRACE(text);
    screen.draw_macro(text);
    EXPECT_EQ(screen.macro_state().colour, colour);
  }
}

// Every malformed text: error 5, after what came before was drawn, and the
// interpreter still sound for the next text.
TEST_F(Macro, MalformedTextsFailAfterDrawingWhatCameBefore) {
  const std::vector<const char*> faults = {
      "Q",     "P5",     ",",    "X",  "A1",  "C",    "C,",   "C+",      "S",       "S0",      "S256", "S-3",   "TA",
      "TA361", "TA-361", "T90",  "T",  "TB5", "M12",  "M12,", "M,5",     "M+3",     "M+3,",    "M+,3", "M 5 6", "B",
      "N",     "BN",     "B C4", "U-", "U+",  "U--5", "U+-5", "U12345R", "U123456", "C12345 ", "C  ",  ";",     "TA+",
  };
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    Screen s;
    s.set_mode(13);
    int code = 0;
    try {
      s.draw_macro(std::string("bm10,10 C4 R5 ") + fault);
    } catch (const RunError& e) {
      code = e.code();
    }
    EXPECT_EQ(code, kIllegalFunctionCall);
    for (int x = 10; x <= 15; ++x) EXPECT_EQ(s.pixel(x, 10), 4) << x;
    EXPECT_EQ(s.pen(), (Pen{15, 10, 128, 128}));
    EXPECT_FALSE(s.macro_state().blind);
    EXPECT_FALSE(s.macro_state().no_update);
    // Scale, turn and colour are as before the fault: one step right, drawn.
    s.draw_macro("R1");
    EXPECT_EQ(s.pixel(16, 10), 4);
    EXPECT_EQ(s.pen(), (Pen{16, 10, 128, 128}));
  }
}

TEST_F(Macro, NeedsTheGraphicsMode) {
  Screen text_mode;
  int code = 0;
  try {
    text_mode.draw_macro("U1");
  } catch (const RunError& e) {
    code = e.code();
  }
  EXPECT_EQ(code, kIllegalFunctionCall);
  EXPECT_EQ(error_of(""), 0);
  EXPECT_EQ(error_of(" \t "), 0);
}

// The pen keeps to 16 bits: a move past the range stops at its edge, with no
// line wrapping across the screen.
TEST_F(Macro, MovesPastTheSixteenBitRangeStopAtItsEdge) {
  screen.draw_macro("bm9999,5 R9999 R9999 R9999 R20");
  EXPECT_EQ(screen.pen().x, 32767);
  screen.draw_macro("bm0,-5 S255 L9999");
  EXPECT_EQ(screen.pen().x, -32768);
  screen.draw_macro("bm5,9999 S255 D9999");
  EXPECT_EQ(screen.pen().y, 32767);
  // Five digits pass as the very end of the text.
  screen.draw_macro("BM 9000,-40000");
  EXPECT_EQ(screen.pen(), (Pen{9000, -32768, 128, 128}));
  EXPECT_EQ(lit(), 0);
  screen.draw_macro("bm5,5 S255 TA45 U9999 U9999");
  EXPECT_EQ(screen.pen().y, -32768);
  EXPECT_LT(screen.pen().x, -10000);
}

}  // namespace
}  // namespace varko
