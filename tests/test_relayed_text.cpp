// The text the Windows program relays to a console and into the message box
// of a failed run.
#include "platform/relayed_text.h"

#include <gtest/gtest.h>

#include <string>

namespace varko {
namespace {

TEST(RelayedText, ACharacterSplitBetweenReadsWaitsForItsEnd) {
  struct Case {
    std::string text;
    std::size_t whole;
  };
  const Case cases[] = {
      {"", 0},
      {"Jo", 2},
      {"J\xC3\xB6", 3},             // ö whole
      {"J\xC3", 1},                 // ö begun
      {"a\xE2\x82\xAC", 4},         // € whole
      {"a\xE2\x82", 1},             // € two bytes of three
      {"a\xE2", 1},                 // € one byte of three
      {"a\xF0\x9F\x9B\xA9", 5},     // an airplane, whole
      {"a\xF0\x9F\x9B", 1},         // three bytes of four
      {"\xC3\xB6\xC3\xB6\xC3", 4},  // the second ö whole, a third begun
  };
  for (const Case& c : cases) EXPECT_EQ(whole_utf8_length(c.text), c.whole) << c.text;
}

TEST(RelayedText, TheBoxShowsTheLastLinesWithoutTheProgramsName) {
  EXPECT_EQ(failure_box_text("varko: cannot read C:\\x\\VARKO.CFG (not a regular file)\r\n", 1),
            "cannot read C:\\x\\VARKO.CFG (not a regular file)");
  EXPECT_EQ(failure_box_text("varko: unknown option '--x'\nTry 'varko --help'.\n", 2),
            "unknown option '--x'\nTry 'varko --help'.");
  // Nothing said: the status at least.
  EXPECT_EQ(failure_box_text("", 3), "The game stopped (exit status 3).");
  EXPECT_EQ(failure_box_text("\n\r\n", 3), "The game stopped (exit status 3).");

  // Many lines: the last twelve, where the reason the run ended is.
  std::string many;
  for (int k = 1; k <= 30; ++k) many += "varko: line " + std::to_string(k) + "\n";
  const std::string box = failure_box_text(many, 1);
  EXPECT_EQ(box.rfind("line 19\n", 0), 0u) << box;
  EXPECT_EQ(box.substr(box.size() - 7), "line 30");

  // A long line is cut at its front, never inside a character.
  std::string umlauts;
  for (int k = 0; k < 1000; ++k) umlauts += "\xC3\xB6";
  const std::string cut = failure_box_text("varko: " + umlauts + "end\n", 1);
  EXPECT_LE(cut.size(), 1504u);
  EXPECT_EQ(cut.rfind("...\xC3\xB6", 0), 0u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "end");
}

}  // namespace
}  // namespace varko
