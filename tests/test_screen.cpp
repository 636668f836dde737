/*
 * Drives a Screen through its public calls and checks the pixels, pen, cursor, palette and error
 * codes that come out. Drawing tests get a fresh screen from graphics_screen, then read the
 * picture back with pixel, pixels or count_colour; calls that must fail go through error_of. State
 * carries over inside a test, so a count or pen checked late includes what earlier calls left
 * behind. Clipped lines and flood fills are also compared with a second way of making the same
 * picture: a twin line drawn wholly on the screen, and a simple pixel-by-pixel spread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/run_error.h"
#include "platform/screen.h"

namespace varko {
namespace {

// A new Screen starts in text mode, where drawing raises an error, so the switch to mode 13 has to
// come before the screen is handed out.
std::unique_ptr<Screen> graphics_screen() {
  auto screen = std::make_unique<Screen>();
  screen->set_mode(13);
  return screen;
}

// Returns the code of a RunError, or 0 when the call finishes normally. Other exception types pass
// through and fail the test.
int error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const RunError& e) {
    return e.code();
  }
  return 0;
}

// Compares as int, so a colour outside 0 to 255 matches no pixel instead of wrapping to a valid
// one.
int count_colour(const Screen& s, int colour) {
  int n = 0;
  for (uint8_t p : s.pixels()) n += p == colour;
  return n;
}

TEST(DefaultPalette, MatchesTheVgaBiosTable) {
  const Palette& p = default_palette();
  struct Spot {
    int index;
    PaletteEntry entry;
  };
  // Only the first element names its type; the list's element type is deduced from it and the
  // other braces convert to it.
  for (const Spot s : {Spot{0, {0, 0, 0}},
                       {1, {0, 0, 42}},
                       {6, {42, 21, 0}},
                       {10, {21, 63, 21}},
                       {14, {63, 63, 21}},
                       {15, {63, 63, 63}},
                       {17, {5, 5, 5}},
                       {65, {63, 39, 31}},
                       {104, {0, 0, 28}},
                       {200, {8, 8, 16}},
                       {247, {11, 12, 16}},
                       {248, {0, 0, 0}},
                       {255, {0, 0, 0}}})
    EXPECT_EQ(p[static_cast<std::size_t>(s.index)], s.entry) << s.index;
  // Each entry packs into 18 bits, six per component, and is weighted by its position, so two
  // swapped entries change the sum as well as a wrong one. Entry 15, {63, 63, 63}, packs to 262143
  // and counts 16 times. The total can pass 32 bits, hence the 64-bit sum.
  uint64_t sum = 0;
  for (std::size_t i = 0; i < p.size(); ++i) sum += (i + 1) * (p[i].r * 4096u + p[i].g * 64u + p[i].b);
  EXPECT_EQ(sum, 2575566909u);
}

TEST(Font, HoldsTheCodePage437Glyphs) {
  // One byte is one row from the top down, with the leftmost pixel in the high bit: 0x30 lights
  // the third and fourth pixels.
  EXPECT_EQ(font_glyph('A'), (std::array<uint8_t, 8>{0x30, 0x78, 0xcc, 0xcc, 0xfc, 0xcc, 0xcc, 0x00}));
  EXPECT_EQ(font_glyph(' '), (std::array<uint8_t, 8>{}));
  // The weights run from 1 for the first row of glyph 0 to 2048 for the last row of glyph 255, so
  // rows or glyphs in the wrong order change the sum.
  uint64_t sum = 0;
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < 8; ++r) sum += static_cast<uint64_t>(c * 8 + r + 1) * font_glyph(static_cast<uint8_t>(c))[r];
  EXPECT_EQ(sum, 183237902u);
}

TEST(Modes, SameModeKeepsEverythingARealChangeResets) {
  auto s = graphics_screen();
  s->fill_box(0, 0, 319, 199, 4);
  s->set_palette_entry(4, 63);
  s->set_text_colour(9);
  s->locate(5, 7);
  s->set_pixel(33, 44, 4);
  // Taken after set_pixel, which moves the pen; the repeated set_mode(13) must leave it there.
  const Pen pen = s->pen();

  s->set_mode(13);
  EXPECT_EQ(count_colour(*s, 4), kScreenWidth * kScreenHeight);
  EXPECT_EQ(s->palette()[4], (PaletteEntry{63, 0, 0}));
  EXPECT_EQ(s->text_colour(), 9);
  EXPECT_EQ(s->cursor_row(), 5);
  EXPECT_EQ(s->cursor_column(), 7);
  EXPECT_EQ(s->pen(), pen);

  const uint64_t serial = s->palette_serial();
  // Asking for 13 again would be a no-op, so the reset is reached by way of another mode.
  s->set_mode(12);
  s->set_mode(13);
  EXPECT_EQ(count_colour(*s, 0), kScreenWidth * kScreenHeight);
  EXPECT_EQ(s->palette(), default_palette());
  // The palette is back at its defaults, yet the serial must have grown rather than restarted, so
  // the change can still be noticed by comparing serials.
  EXPECT_GT(s->palette_serial(), serial);
  EXPECT_EQ(s->text_colour(), 15);
  EXPECT_EQ(s->cursor_row(), 1);
  EXPECT_EQ(s->cursor_column(), 1);
  // A reset puts both pen fractions at 128, a half.
  EXPECT_EQ(s->pen().fx, 128);
  EXPECT_EQ(s->pen().fy, 128);
  EXPECT_EQ(s->macro_state().scale, 0);
  EXPECT_FALSE(s->macro_state().angle_on);
  EXPECT_EQ(error_of([&] { s->set_mode(7); }), kIllegalFunctionCall);
}

TEST(Modes, TextModeRefusesDrawingButNotTheHousekeeping) {
  Screen s;  // starts in text mode
  ASSERT_EQ(s.mode(), 0);
  // Reading a pixel and printing count as drawing too, so they are refused along with lines and
  // fills.
  const std::function<void()> drawing[] = {
      [&] { s.set_pixel(1, 1, 1); },
      [&] { s.draw_line(0, 0, 5, 5, 1); },
      [&] { s.fill_box(0, 0, 5, 5, 1); },
      [&] { s.draw_circle(50, 50, 5, 1); },
      [&] { s.flood_fill(50, 50, 1); },
      [&] { s.read_pixel(1, 1); },
      [&] { s.print_text("A", false); },
      [&] { s.print_number(1, false); },
      [&] { s.print_using("##", {1.0f}, false); },
  };
  for (const auto& call : drawing) EXPECT_EQ(error_of(call), kIllegalFunctionCall);
  // The four calls share one wrapper: the first to raise would end the lambda with its code, so 0
  // means that each of them was accepted.
  EXPECT_EQ(error_of([&] {
              s.clear_screen();
              s.set_palette_entry(7, 0);
              s.set_text_colour(3);
              s.locate(2, 2);
            }),
            0);
}

TEST(Palette, EntryEncodingAndLimits) {
  auto s = graphics_screen();
  const uint64_t serial = s->palette_serial();
  // Red sits in the low byte, green in the next and blue above them: 63 + 5376 + 65536 = 70975
  // unpacks to {63, 21, 1}.
  s->set_palette_entry(5, 63 + 256 * 21 + 65536 * 1);
  EXPECT_EQ(s->palette()[5], (PaletteEntry{63, 21, 1}));
  EXPECT_EQ(s->palette_serial(), serial + 1);

  struct Bad {
    int index;
    int32_t value;
  };
  // Indexes one past either end, then each component in turn at 64, one above its limit of 63,
  // then a negative value.
  for (const Bad b : {Bad{256, 0}, {-1, 0}, {0, 64}, {0, 64 * 256}, {0, 64 * 65536}, {0, -1}}) {
    EXPECT_EQ(error_of([&] { s->set_palette_entry(b.index, b.value); }), kIllegalFunctionCall)
        << b.index << " " << b.value;
  }
  // Four of the refused calls aim at entry 0. It must be unchanged and the serial must not have
  // moved, so the checks have to come before the write.
  EXPECT_EQ(s->palette()[0], (PaletteEntry{0, 0, 0}));
  EXPECT_EQ(s->palette_serial(), serial + 1);
}

TEST(Text, LocateStaysOnTheGrid) {
  auto s = graphics_screen();
  struct Cell {
    int row, column;
  };
  // Rows run from 1 to 25 and columns from 1 to 40. Column 41 is a position that printing can
  // leave the cursor at, but locate refuses it.
  for (const Cell c : {Cell{0, 1}, {26, 1}, {1, 0}, {1, 41}, {-3, -3}})
    EXPECT_EQ(error_of([&] { s->locate(c.row, c.column); }), kIllegalFunctionCall) << c.row << "," << c.column;
  s->locate(25, 40);
  EXPECT_EQ(s->cursor_row(), 25);
  EXPECT_EQ(s->cursor_column(), 40);
}

TEST(Text, GlyphCellsStandOnBlack) {
  auto s = graphics_screen();
  s->fill_box(0, 0, 319, 199, 4);
  s->set_text_colour(14);
  // Cells are 8 by 8 and counted from 1, so row 3, column 5 has its top left pixel at x = (5 - 1)
  // * 8 = 32, y = (3 - 1) * 8 = 16.
  s->locate(3, 5);
  s->print_text("A", false);
  const auto& glyph = font_glyph('A');
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(s->pixel(32 + x, 16 + y), (glyph[y] & (0x80 >> x)) ? 14 : 0) << x << "," << y;
  // The pixels just left, right and below the cell keep the box colour: the black background
  // covers the glyph's own cell and no more.
  EXPECT_EQ(s->pixel(31, 16), 4);
  EXPECT_EQ(s->pixel(40, 16), 4);
  EXPECT_EQ(s->pixel(32, 24), 4);
  EXPECT_EQ(s->cursor_column(), 6);
}

TEST(Text, FitTestColumn41AndLineEnds) {
  struct Case {
    int column;
    std::string text;
    bool line_end;
    int row_after, column_after;
  };
  // Text fits when start column plus length is at most 41: 37 + 4 just does, 38 + 4 does not. The
  // 45 letters put 40 on row 1 and 5 on row 2, leaving the cursor at column 6. Empty text moves
  // nothing by itself.
  const Case cases[] = {
      {38, "abcd", false, 2, 5},               // does not fit: starts on the next row
      {37, "abcd", false, 1, 41},              // fits exactly: the cursor stands at 41
      {37, "abcd", true, 2, 1},                // line end from column 41 moves one row only
      {40, "x", true, 2, 1},                   // the case of the last column
      {1, std::string(45, 'z'), false, 2, 6},  // too long for any row: wraps
      {5, "", false, 1, 5},
      {5, "", true, 2, 1},
  };
  for (const Case& c : cases) {
    auto s = graphics_screen();
    s->locate(1, c.column);
    s->print_text(c.text, c.line_end);
    EXPECT_EQ(s->cursor_row(), c.row_after) << c.column << " '" << c.text << "'";
    EXPECT_EQ(s->cursor_column(), c.column_after) << c.column << " '" << c.text << "'";
  }
  // Once at column 41, the next text starts on the next row.
  auto s = graphics_screen();
  s->locate(1, 37);
  s->print_text("abcd", false);
  s->print_text("x", false);
  EXPECT_EQ(s->cursor_row(), 2);
  EXPECT_EQ(s->cursor_column(), 2);
}

TEST(Text, PrintNumberAddsABlankAndKeepsTheFitTest) {
  auto s = graphics_screen();
  // Zero prints as " 0 ", a leading blank, the digit and a trailing blank, so the cursor goes from
  // column 1 to 4.
  s->print_number(0, false);
  EXPECT_EQ(s->cursor_column(), 4);
  s->locate(1, 36);
  s->print_number(1234, false);  // " 1234 " needs six columns, five are left
  EXPECT_EQ(s->cursor_row(), 2);
  EXPECT_EQ(s->cursor_column(), 7);
}

TEST(Text, TheLastRowScrollsUp) {
  auto s = graphics_screen();
  // The line end on row 25 scrolls the picture up by one cell instead of moving the cursor down.
  // The glyph drawn at y 192 to 199 ends up at 184 to 191, and the row freed below is cleared to
  // 0.
  s->locate(25, 1);
  s->print_text("A", true);
  EXPECT_EQ(s->cursor_row(), 25);
  EXPECT_EQ(s->cursor_column(), 1);
  const auto& glyph = font_glyph('A');
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(s->pixel(x, 184 + y), (glyph[y] & (0x80 >> x)) ? 15 : 0);
      EXPECT_EQ(s->pixel(x, 192 + y), 0);
    }
  }
}

TEST(Points, PenRoundingAndFarOffCoordinates) {
  auto s = graphics_screen();
  // Halves round to the even neighbour: 10.5 becomes 10 and 11.5 becomes 12. The reads below
  // follow the same rule, with 12.5 also landing on 12.
  s->set_pixel(10.5f, 11.5f, 3);
  EXPECT_EQ(s->pixel(10, 12), 3);
  EXPECT_EQ(s->pen(), (Pen{10, 12, 128, 128}));
  EXPECT_EQ(s->read_pixel(10.4f, 12.5f), 3);
  // Off the screen a read gives -1, which cannot be mistaken for a colour, and raises no error.
  EXPECT_EQ(s->read_pixel(-1, 0), -1);
  EXPECT_EQ(s->read_pixel(0, 200), -1);
  EXPECT_EQ(s->read_pixel(1e30f, -1e30f), -1);
  EXPECT_EQ(s->pen(), (Pen{10, 12, 128, 128}));  // reading leaves the pen alone

  // The pen is clamped to the 16-bit range while nothing is drawn. Converting such a float
  // straight to an integer would be undefined behaviour.
  s->set_pixel(1e20f, -1e20f, 3);
  EXPECT_EQ(s->pen(), (Pen{32767, -32768, 128, 128}));
  s->set_pixel(NAN, 5, 3);
  // The single pixel is the one set at 10,12; neither the far-off point nor the NaN one added
  // another.
  EXPECT_EQ(count_colour(*s, 3), 1);
  EXPECT_EQ(error_of([&] { s->set_pixel(1, 1, 256); }), kIllegalFunctionCall);
  EXPECT_EQ(error_of([&] { s->set_pixel(1, 1, -1); }), kIllegalFunctionCall);
}

TEST(Lines, BothEndsAndOnePixelPerStep) {
  struct Case {
    float x1, y1, x2, y2;
  };
  // x-major lines, some running far off the screen on either side.
  for (const Case c : {Case{0, 0, 10, 5},
                       {10, 5, 0, 0},
                       {-50, 20, 400, 180},
                       {400, 180, -50, 20},
                       {-1e9f, 199, 1e9f, 0},
                       {5, 100, 300, 100}}) {
    auto s = graphics_screen();
    s->draw_line(c.x1, c.y1, c.x2, c.y2, 7);
    // The span of columns the line should cover, cut to the screen. For -50 to 400 that is 0 to
    // 319.
    const long lo = std::max(0L, std::lround(std::min(c.x1, c.x2)));
    const long hi = std::min(319L, std::lround(std::max(c.x1, c.x2)));
    // -1 marks that no column has been seen yet, so the first one is not compared with a
    // predecessor.
    int last_y = -1;
    for (long x = lo; x <= hi; ++x) {
      int n = 0, y_at = -1;
      for (int y = 0; y < kScreenHeight; ++y)
        if (s->pixel(static_cast<int>(x), y) == 7) ++n, y_at = y;
      ASSERT_EQ(n, 1) << "column " << x << " of line " << c.x1 << "," << c.y1;
      if (last_y >= 0) {
        // These lines are wider than high, so y may change by at most one pixel from column to
        // column.
        EXPECT_LE(std::abs(y_at - last_y), 1) << "column " << x;
      }
      last_y = y_at;
    }
    // Each column in the span was shown to hold one pixel, so an equal total rules out stray
    // pixels outside it.
    EXPECT_EQ(count_colour(*s, 7), hi - lo + 1);
    // Where the line enters the screen it is where its equation says.
    const float t = (static_cast<float>(lo) - c.x1) / (c.x2 - c.x1);
    // For -50,20 to 400,180 the line enters at x = 0 with t = 50 / 450, giving y of about 37.8 and
    // pixel 38. Dividing by the signed width makes this work for both directions. The tolerance of
    // 0.51 admits rounding either way at a tie, as with 99.5 in the widest case.
    const float y_expected = c.y1 + t * (c.y2 - c.y1);
    for (int y = 0; y < kScreenHeight; ++y)
      if (s->pixel(static_cast<int>(lo), y) == 7) {
        EXPECT_NEAR(y, y_expected, 0.51f);
      }
    // The pen goes to the requested second end, not to where clipping stopped the line.
    EXPECT_EQ(s->pen().x, static_cast<int16_t>(std::clamp(c.x2, -32768.0f, 32767.0f)));
  }
  auto s = graphics_screen();
  s->draw_line(3, 190, 3, 250, 2);  // y-major, running off the bottom
  // Rows 190 to 199 are the ten left on the screen.
  EXPECT_EQ(count_colour(*s, 2), 10);
  s->draw_line(7, 7, 7, 7, 2);
  EXPECT_EQ(s->pixel(7, 7), 2);
}

// A line keeps its pixels when it is moved: the part left on the screen of a
// line pushed half off the left edge matches the whole line drawn on it.
TEST(Lines, ClippedLinesMatchTheirOnScreenTwins) {
  // A fixed seed gives the same lines on each run, so a failing trial can be repeated.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    const int x1 = static_cast<int>(rng() % 320), y1 = static_cast<int>(rng() % 200);
    const int x2 = static_cast<int>(rng() % 320), y2 = static_cast<int>(rng() % 200);
    const int shift = static_cast<int>(rng() % 320);
    auto whole_line = graphics_screen();
    whole_line->draw_line(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                          static_cast<float>(y2), 9);
    auto moved = graphics_screen();
    moved->draw_line(static_cast<float>(x1 - shift), static_cast<float>(y1), static_cast<float>(x2 - shift),
                     static_cast<float>(y2), 9);
    // Column x of the whole line is column x - shift of the moved one: with a shift of 100, column
    // 150 is compared with 50. Restarting the line's rounding at the screen edge could put a step
    // in another column and fail here.
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = shift; x < kScreenWidth; ++x) {
        ASSERT_EQ(moved->pixel(x - shift, y), whole_line->pixel(x, y))
            << "line " << x1 << "," << y1 << " to " << x2 << "," << y2 << " moved by " << shift;
      }
  }
}

TEST(Boxes, ClippedToTheScreen) {
  auto s = graphics_screen();
  // The corners come in reverse order and reach past the right and bottom edges. What remains is x
  // 300 to 319 by y 198 to 199, while the pen keeps the unclipped second corner.
  s->fill_box(320, 198, 300, 200, 6);
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      ASSERT_EQ(s->pixel(x, y), (x >= 300 && y >= 198) ? 6 : 0) << x << "," << y;
    }
  EXPECT_EQ(s->pen(), (Pen{300, 200, 128, 128}));
  s->fill_box(-1e30f, 1e30f, 1e30f, -1e30f, 1);
  EXPECT_EQ(count_colour(*s, 1), kScreenWidth * kScreenHeight);
  // A box wholly off the left must draw nothing; clamping both of its sides to the screen would
  // paint column 0.
  s->fill_box(-10, -10, -1, 300, 2);
  EXPECT_EQ(count_colour(*s, 2), 0);
}

TEST(Circles, TheRingHoldsAFillFromItsCentre) {
  auto s = graphics_screen();
  for (int r = 0; r <= 80; ++r) {
    s->clear_screen();
    s->draw_circle(160, 100, static_cast<float>(r), 9);
    EXPECT_EQ(s->pixel(160 - r, 100), 9) << r;
    EXPECT_EQ(s->pixel(160 + r, 100), 9) << r;
    EXPECT_EQ(s->pen(), (Pen{160, 100, 128, 128}));
    // The fill stops at the ring's own colour, so a single gap would let it leak out and trip the
    // box check below. At radius 0 the centre already has that colour and the fill does nothing.
    s->flood_fill(160, 100, 9);
    const int ry = static_cast<int>(std::ceil(r * kAspect)) + 1;
    // Counts ring and filling together for comparison with the ellipse's area, using half axes r +
    // 0.5 and r * kAspect + 0.5. The tolerance grows with the radius: at 0, one pixel is held
    // against about 0.8, give or take 4.25.
    int inside = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        const bool in_box = std::abs(x - 160) <= r && std::abs(y - 100) <= ry;
        if (!in_box) {
          ASSERT_EQ(s->pixel(x, y), 0) << "radius " << r << " leaks at " << x << "," << y;
        }
        inside += s->pixel(x, y) == 9;
      }
    }
    // A filled ellipse, not just a ring.
    EXPECT_NEAR(inside, 3.14159 * (r + 0.5) * (r * kAspect + 0.5), 0.25 * (r + 1) * (r + 1) + 4) << r;
  }
}

TEST(Circles, RadiusRoundsHalfToEvenAndMayNotBeNegative) {
  auto s = graphics_screen();
  // 2.5 rounds to the even 2, so the ring reaches x = 102 and not 103.
  s->draw_circle(100, 100, 2.5f, 3);
  EXPECT_EQ(s->pixel(102, 100), 3);
  EXPECT_EQ(s->pixel(103, 100), 0);
  s->clear_screen();
  s->draw_circle(100, 100, 0, 3);
  EXPECT_EQ(count_colour(*s, 3), 1);
  EXPECT_EQ(s->pixel(100, 100), 3);
  EXPECT_EQ(error_of([&] { s->draw_circle(100, 100, -1, 3); }), kIllegalFunctionCall);
  // Both rings miss the screen, so the count stays at the one pixel left by the radius 0 circle.
  s->draw_circle(100, 100, 1e30f, 3);  // far outside the screen: nothing to see
  s->draw_circle(-1e30f, 5, 10, 3);
  EXPECT_EQ(count_colour(*s, 3), 1);
}

TEST(FloodFill, StartOnItsColourChangesNothing) {
  auto s = graphics_screen();
  s->draw_line(0, 50, 319, 50, 5);
  s->set_pixel(10, 10, 3);
  const auto before = s->pixels();
  // The start lies on the line of colour 5, which is also the fill's border, so there is nothing
  // to spread into. The pen still moves there.
  s->flood_fill(100, 50, 5);
  EXPECT_EQ(s->pixels(), before);
  EXPECT_EQ(s->pen(), (Pen{100, 50, 128, 128}));
  // A start off the screen draws nothing and raises no error.
  s->flood_fill(500, 50, 5);
  EXPECT_EQ(s->pixels(), before);
}

TEST(FloodFill, StopsAtItsColourAndTheEdges) {
  auto s = graphics_screen();
  // The line runs the full height, so the fill has no way round it and columns 101 onward must
  // stay 0.
  s->draw_line(100, 0, 100, 199, 2);
  s->set_pixel(40, 40, 7);  // other colours are filled over
  s->flood_fill(0, 0, 2);
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      ASSERT_EQ(s->pixel(x, y), x <= 100 ? 2 : 0) << x << "," << y;
    }
}

TEST(FloodFill, FindsItsWayRoundCorners) {
  auto s = graphics_screen();
  // A comb: the fill has to run down, under the teeth and back up between them.
  for (int x = 20; x <= 300; x += 20) s->draw_line(static_cast<float>(x), 0, static_cast<float>(x), 180, 1);
  // The bar lies below the teeth, leaving rows 181 to 189 as a passage and room at both ends to
  // get beneath it.
  s->draw_line(10, 190, 310, 190, 1);
  s->flood_fill(5, 5, 1);
  EXPECT_EQ(count_colour(*s, 1), kScreenWidth * kScreenHeight);
}

// The span fill against the plain definition, pixel by pixel, on scribbles
// of lines and rings that make pockets, overhangs and dead ends.
TEST(FloodFill, AgreesWithAPixelByPixelSpread) {
  std::mt19937 rng(7);
  auto s = graphics_screen();
  for (int round = 0; round < 40; ++round) {
    s->clear_screen();
    for (int i = 0; i < 30; ++i) {
      // Just four colours serve for drawing and filling, so the fill meets both its own colour,
      // which stops it, and others, which it covers.
      const int colour = static_cast<int>(rng() % 4);
      // Ends range from -10 to 329 across and -10 to 209 down, so some shapes are cut by the
      // edges.
      const float x1 = static_cast<float>(rng() % 340) - 10, y1 = static_cast<float>(rng() % 220) - 10;
      if (rng() % 3 == 0)
        s->draw_circle(x1, y1, static_cast<float>(rng() % 60), colour);
      else
        s->draw_line(x1, y1, static_cast<float>(rng() % 340) - 10, static_cast<float>(rng() % 220) - 10, colour);
    }
    const int fill = static_cast<int>(rng() % 4);
    const int sx = static_cast<int>(rng() % kScreenWidth), sy = static_cast<int>(rng() % kScreenHeight);
    auto expected = s->pixels();
    // A start already in the fill colour expects no change at all, matching the rule tested above.
    if (expected[static_cast<std::size_t>(sy * kScreenWidth + sx)] != fill) {
      std::vector<int> todo{sy * kScreenWidth + sx};
      // Pixels take the fill colour when they are pushed, not when popped, so none is queued twice
      // and the loop must end.
      expected[static_cast<std::size_t>(todo[0])] = static_cast<uint8_t>(fill);
      while (!todo.empty()) {
        const int at = todo.back();
        todo.pop_back();
        const int x = at % kScreenWidth, y = at / kScreenWidth;
        // Four neighbours, no diagonals: a slanting line whose pixels touch at their corners still
        // holds the fill back.
        const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& n : next) {
          // The bounds come before the index is formed: x = 320 on row 0 would give index 320,
          // which is pixel 0,1 on the next row.
          if (n[0] < 0 || n[0] >= kScreenWidth || n[1] < 0 || n[1] >= kScreenHeight) continue;
          uint8_t& p = expected[static_cast<std::size_t>(n[1] * kScreenWidth + n[0])];
          if (p == fill) continue;
          p = static_cast<uint8_t>(fill);
          todo.push_back(n[1] * kScreenWidth + n[0]);
        }
      }
    }
    s->flood_fill(static_cast<float>(sx), static_cast<float>(sy), fill);
    ASSERT_TRUE(s->pixels() == expected) << "round " << round;
  }
}

TEST(FloodFill, WipesADiscAndWhatTouchesIt) {
  auto s = graphics_screen();
  s->draw_circle(160, 100, 20, 255);
  s->flood_fill(160, 100, 255);
  // The disc spans x 140 to 180, so the trail overlaps it and leads out to 220. Filling with 0
  // stops at the black background but runs through 255 and 4 alike, so disc and trail vanish
  // together while the separate pixel stays.
  s->draw_line(175, 100, 220, 100, 4);  // a trail reaching into the disc
  s->set_pixel(10, 10, 4);              // not touching it
  s->flood_fill(160, 100, 0);
  EXPECT_EQ(count_colour(*s, 255), 0);
  EXPECT_EQ(s->pixel(220, 100), 0);
  EXPECT_EQ(s->pixel(10, 10), 4);
}

}  // namespace
}  // namespace varko
