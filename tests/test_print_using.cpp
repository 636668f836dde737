/*
 * Checks number text and formatted printing on a Screen by what ends up drawn. print_case passes a
 * case's values on, row_text matches the pixels against the font, and trimmed drops the blanks
 * that fill up the row. Because trimming hides trailing blanks, the cursor position is compared as
 * well. Misuse has to surface as a RunError with the expected code.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/run_error.h"
#include "platform/screen.h"

namespace varko {
namespace {

// Reads a text row back off the pixels, glyph by glyph.
std::string row_text(const Screen& s, int row, int first = 1, int count = kTextColumns) {
  std::string text;
  for (int column = first; column < first + count; ++column) {
    // '?' means both "no match yet" and "no glyph fits", so the search runs on until another
    // character matches or the codes run out.
    char found = '?';
    for (int code = 32; code < 127 && found == '?'; ++code) {
      const auto& glyph = font_glyph(static_cast<uint8_t>(code));
      bool same = true;
      // Bit 0x80 is the leftmost pixel, and a nonzero colour counts as ink, whatever the colour.
      // Rows and columns count from 1: column 35 begins at x = 34 * 8 = 272.
      for (int y = 0; y < 8 && same; ++y)
        for (int x = 0; x < 8 && same; ++x)
          same = ((glyph[y] & (0x80 >> x)) != 0) == (s.pixel((column - 1) * 8 + x, (row - 1) * 8 + y) != 0);
      if (same) found = static_cast<char>(code);
    }
    text += found;
  }
  return text;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::unique_ptr<Screen> graphics_screen() {
  auto screen = std::make_unique<Screen>();
  screen->set_mode(13);
  return screen;
}

TEST(NumberText, Forms) {
  struct Case {
    float value;
    const char* text;
  };
  // A number that is not negative gets a blank where the minus would stand, negative zero
  // included. Seven digits are kept: 9999999 stays plain, 12345678 rounds to 1.234568E+07.
  for (const Case c : {Case{0, " 0"},
                       {-7, "-7"},
                       {1234, " 1234"},
                       {9999999, " 9999999"},
                       {-0.0f, " 0"},
                       {0.5f, " .5"},
                       {1.5f, " 1.5"},
                       {-2.25f, "-2.25"},
                       {66.66667f, " 66.66667"},
                       {1.0f / 3, " .3333333"},
                       {0.001f, " .001"},
                       {1e-8f, " 1E-08"},
                       {1e7f, " 1E+07"},
                       {12345678, " 1.234568E+07"},
                       {-1.5e20f, "-1.5E+20"}})
    EXPECT_EQ(Screen::number_text(c.value), c.text) << c.value;
}

struct UsingCase {
  const char* format;
  std::vector<UsingValue> values;
  const char* printed;
};

void print_case(Screen& s, const UsingCase& c) {
  // print_using takes a brace list; the cases have at most seven values.
  const auto& v = c.values;
  // A case with four, five or six values needs a branch of its own here. FAIL leaves only this
  // helper, so the caller's checks still run.
  switch (v.size()) {
    case 0: s.print_using(c.format, {}, false); break;
    case 1: s.print_using(c.format, {v[0]}, false); break;
    case 2: s.print_using(c.format, {v[0], v[1]}, false); break;
    case 3: s.print_using(c.format, {v[0], v[1], v[2]}, false); break;
    case 7: s.print_using(c.format, {v[0], v[1], v[2], v[3], v[4], v[5], v[6]}, false); break;
    default: FAIL() << "no brace list for " << v.size() << " values";
  }
}

TEST(PrintUsing, Fields) {
  using namespace std::string_view_literals;
  // A string field is as wide as its two backslashes and the blanks between them: 2 + 6 = 8
  // columns. A number too long for its field is printed in full after a '%': 100 in "##." gives
  // "%100.".
  const UsingCase cases[] = {
      {"Shooting Rate:####/####(###%)", {15.0f, 40.0f, 37.5f}, "Shooting Rate:  15/  40( 38%)"},
      {"Shooting Rate:####/####(###%)", {0.0f, 0.0f, 0.0f}, "Shooting Rate:   0/   0(  0%)"},
      {"##. \\      \\  ##### ## ####/#### ###%",
       {1.0f, "ACE"sv, 12345.0f, 3.0f, 15.0f, 40.0f, 37.5f},
       " 1. ACE       12345  3   15/  40  38%"},
      {"##.", {1.0f}, " 1."},
      {"##.", {10.0f}, "10."},
      {"##.", {100.0f}, "%100."},
      {"###%", {12.5f}, " 13%"},
      {"###%", {100.0f}, "100%"},
      {"###%", {66.66667f}, " 67%"},
      {"###%", {2.5f}, "  3%"},  // halves go away from zero
      {"###%", {0.4f}, "  0%"},
      {"#", {0.49999997f}, "1"},  // seven digits make it 0.5 first
      {"#", {2.4999999f}, "3"},
      {"########", {1234567.4f}, " 1234567"},
      {"###%", {1000.0f}, "%1000%"},
      {"###%", {-5.0f}, " -5%"},
      {"###%", {-100.0f}, "%-100%"},
      {"###%", {-2.5f}, " -3%"},
      {"\\      \\|", {"AB"sv}, "AB      |"},
      {"\\      \\|", {"ABCDEFGHIJ"sv}, "ABCDEFGH|"},
      {"\\\\|", {"XYZ"sv}, "XY|"},
      {"##/##/", {5.0f}, " 5/"},  // no value left: printing stops at the field
      {"ab ##", {}, "ab "},
      {"(##)", {1.0f, 2.0f}, "( 1)( 2)"},  // values left over start the format again
      {"50%", {}, "50%"},
  };
  for (const UsingCase& c : cases) {
    auto s = graphics_screen();
    print_case(*s, c);
    EXPECT_EQ(trimmed(row_text(*s, 1)), trimmed(c.printed)) << c.format;
    // "ab " must leave the cursor at 1 + 3 = 4, which shows that the blank lost in trimming was
    // printed.
    EXPECT_EQ(s->cursor_column(), 1 + static_cast<int>(std::string(c.printed).size())) << c.format;
  }
}

TEST(PrintUsing, WrongKindOfValueIsATypeMismatch) {
  using namespace std::string_view_literals;
  auto s = graphics_screen();
  for (const UsingCase& c : {UsingCase{"##", {"AB"sv}, ""}, UsingCase{"\\ \\", {1.0f}, ""}}) {
    try {
      print_case(*s, c);
      ADD_FAILURE() << c.format;
    } catch (const RunError& e) {
      EXPECT_EQ(e.code(), kTypeMismatch);
      EXPECT_EQ(error_text(e.code()), "Type mismatch");
    }
  }
  try {
    // A value needs some field to take it; a format without fields is fine when there are no
    // values, as with "50%" above.
    s->print_using("no fields", {1.0f}, false);
    ADD_FAILURE();
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), kIllegalFunctionCall);
  }
}

TEST(PrintUsing, WrapsWithoutTheFitTest) {
  auto s = graphics_screen();
  s->locate(1, 35);
  s->print_using("Shooting Rate:####/####(###%)", {15.0f, 40.0f, 37.5f}, true);
  // Columns 35 to 40 hold six of the 29 characters; the other 23 go on in row 2, and the line end
  // then moves to row 3.
  EXPECT_EQ(row_text(*s, 1, 35, 6), "Shooti");
  EXPECT_EQ(trimmed(row_text(*s, 2)), "ng Rate:  15/  40( 38%)");
  EXPECT_EQ(s->cursor_row(), 3);
  EXPECT_EQ(s->cursor_column(), 1);

  // Ending in the last column, the line end moves on one row only.
  s->locate(5, 37);
  s->print_using("###%", {100.0f}, true);
  EXPECT_EQ(s->cursor_row(), 6);
  EXPECT_EQ(s->cursor_column(), 1);
}

}  // namespace
}  // namespace varko
