// The options that change only how the game is shown and paced: what each
// takes, and where each is refused with one line that says why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

namespace varko {
namespace {

// Each row's words go through parse_command_line, which either returns a CommandLine or throws an
// OptionError, and the row passes when that outcome matches its error field. The table checks
// acceptance only, so three separate parses at the end check the values that are stored.
TEST(PlayOptions, WhatEachTakesAndWhereItIsRefused) {
  struct Case {
    std::vector<std::string> line;
    const char* error;  // the start of the message, or nullptr when taken
  };
  // --speed stands before --host but after --join and --watch, so the refusal has to work in
  // either order.
  const Case cases[] = {
      {{"--speed", "50"}, nullptr},
      {{"--speed=25"}, nullptr},
      {{"--speed", "100%"}, nullptr},
      {{"--speed", "24"}, "--speed takes a whole per cent from 25 to 100, not '24'"},
      {{"--speed", "101"}, "--speed takes a whole per cent from 25 to 100"},
      {{"--speed", "50.5"}, "--speed takes a whole per cent"},
      {{"--speed", "-50"}, "--speed takes a whole per cent"},
      {{"--speed", "50", "--host"}, "--speed is for offline play: online, every side keeps the game's pace"},
      {{"--join", "localhost", "--speed", "50"}, "--speed is for offline play"},
      {{"--watch", "localhost", "--speed", "50"}, "--speed is for offline play"},
      {{"--headless", "--script", "s.txt", "--speed", "50"},
       "--speed is for the window: a headless run takes no time to slow"},
      {{"--replay", "last", "--speed", "50"}, "--speed is not for --replay: the viewer slows down with [ and ]"},
      {{"--display", "2"}, nullptr},
      {{"--display", "0"}, "--display takes a monitor's number from 1 to 64, not '0'"},
      {{"--display", "two"}, "--display takes a monitor's number"},
      {{"--headless", "--script", "s.txt", "--display", "1"}, "--display is for the window, not for --headless"},
      {{"--calm"}, nullptr},
      {{"--calm", "--replay", "last"}, nullptr},
      {{"--calm", "--host"}, nullptr},
      {{"--headless", "--script", "s.txt", "--calm"}, "--calm is for the window, not for --headless"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& word : c.line) line += word + " ";
    // Names the row in a failure, since all rows share the same assertions.
    SCOPED_TRACE(line);
    try {
      const CommandLine parsed = parse_command_line(c.line);
      // Reached only when nothing was thrown, so a row that expects a refusal fails here.
      EXPECT_EQ(c.error, nullptr) << "taken";
    } catch (const OptionError& error) {
      // Must be an ASSERT: it leaves the test before a null c.error can reach rfind.
      ASSERT_NE(c.error, nullptr) << error.what();
      // Searching backwards from position 0 can match only at the start, so this is a prefix test
      // and a row may give a shortened message.
      EXPECT_EQ(std::string(error.what()).rfind(c.error, 0), 0u) << error.what();
      EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << "one line";
    }
  }
  // The per cent is kept as a whole number, not as a fraction.
  EXPECT_EQ(parse_command_line({"--speed", "60"}).options.speed, 60);
  EXPECT_TRUE(parse_command_line({"--calm"}).options.window.calm);
  EXPECT_EQ(parse_command_line({"--display=3"}).options.window.display, 2) << "SDL counts monitors from 0";
}

}  // namespace
}  // namespace varko
