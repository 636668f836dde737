// What a message shows of an input: short, one line, nothing the terminal
// would act on, and never half a character.
#include "platform/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace varko {
namespace {

TEST(ShownText, InputsComeBackShortPrintableAndWhole) {
  struct Case {
    const char* label;
    std::string text;
    std::string shown;
  };
  // With 199 letters before it, a two-byte character would end at byte 201, past the bound of 200,
  // so it is dropped whole and only the dots follow. A lone \xC3 in the same place makes exactly
  // 200 bytes: it turns into one "?" and nothing is cut.
  const std::string a199(199, 'a');
  const Case cases[] = {
      {"plain", "demo.txt", "demo.txt"},
      {"letters of other languages", "J\xC3\xB6rg \xE2\x82\xAC \xF0\x9F\x9B\xA9",
       "J\xC3\xB6rg \xE2\x82\xAC \xF0\x9F\x9B\xA9"},
      {"control bytes", "a\tb\nc\x1b[2J\x7f", "a?b?c?[2J?"},
      {"a NUL", std::string("a\0b", 3), "a?b"},
      {"bytes of no character", "\xff\x80 \xC0\xAF \xED\xA0\x80 \xC3", "?? ?? ??? ?"},
      {"exactly the bound", std::string(200, 'x'), std::string(200, 'x')},
      {"past the bound", std::string(10'000'000, 'x'), std::string(200, 'x') + "..."},
      {"a character across the bound", a199 + "\xC3\xB6" + "b", a199 + "..."},
      {"a character at the bound", a199 + "\xC3", a199 + "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shown_text(c.text), c.shown);
    EXPECT_EQ(quoted_text(c.text), "'" + c.shown + "'");
  }
  // The dots come on top of the limit: three bytes are kept, six are shown.
  EXPECT_EQ(shown_text("abcdef", 3), "abc...");
}

}  // namespace
}  // namespace varko
