/*
 * Feeds script text to the parser and compares what comes out: timed events, end time, seed,
 * version, output names and error messages. Waits add up to a running time and the other commands
 * place their events at it; describe() turns the events into strings, so that a whole list is
 * compared at once, order included. Refusals are read from the ScriptError thrown, whose text
 * names the file and the line. Two tests also go to the disk: one holds the command table against
 * two documents of the source tree, the other loads scripts from a temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

#include "backends/timeline/script.h"

namespace varko {
namespace {

using Kind = TimedEvent::Kind;

// An event as "time kind byte-or-path", easy to compare and to read in a
// failure message.
std::string describe(const TimedEvent& event) {
  char time[32];
  // Six decimals of a second are microseconds, enough to tell apart the fractions of a millisecond
  // used in these scripts.
  std::snprintf(time, sizeof time, "%.6f", event.time);
  // There is no default, so a compiler that checks switches can point out a kind added later; the
  // empty string after the switch is for a value that is none of these.
  switch (event.kind) {
    case Kind::kKeyByte: return std::string(time) + " key " + std::to_string(event.byte);
    case Kind::kScreenshot: return std::string(time) + " shot " + event.path;
    case Kind::kQuit: return std::string(time) + " quit";
    case Kind::kGif: return std::string(time) + " gif " + event.path;
    case Kind::kBackToTitle: return std::string(time) + " title";
  }
  return {};
}

// Keeps the order of script.events, so tests comparing this list also check how events of equal
// time are ordered.
std::vector<std::string> describe(const Script& script) {
  std::vector<std::string> out;
  for (const auto& event : script.events) out.push_back(describe(event));
  return out;
}

TEST(Script, CommandsBecomeTimedEvents) {
  // Capitals, blanks around a line and comments must make no difference, but the shot's path keeps
  // its capitals and its inner blank.
  const Script script = parse_script_text(
      "# a run\n"
      "\n"
      "   WAIT 12.345   \n"
      "press up        # thrust\n"
      "wait 1000\n"
      "Release UP\n"
      "tap 28\n"
      "wait 20\n"
      "press a\n"
      "shot out/My Shot.png\n"
      "Title\n"
      "quit\n",
      "run.txt");
  // The waits bring the time to 0.012345, 1.012345 and 1.032345 s. A release is the key's code
  // plus 128, so Up is 72 and then 200. The tap presses 28 at 1.012345 and releases it as 156 some
  // 50 ms later, which puts the release behind events that were written after the tap.
  const std::vector<std::string> expected = {
      "0.012345 key 72", "1.012345 key 200", "1.012345 key 28",  "1.032345 key 30", "1.032345 shot out/My Shot.png",
      "1.032345 title",  "1.032345 quit",    "1.062345 key 156",
  };
  EXPECT_EQ(describe(script), expected);
  // The sum of the waits, 12.345 + 1000 + 20 ms; the tap's release at 1.062345 does not move the
  // end.
  EXPECT_DOUBLE_EQ(script.end_time, 1.032345);
  EXPECT_FALSE(script.seed);
}

TEST(Script, TapReleaseComesAfterEarlierEventsOfItsTime) {
  // The second tap's press at 50 ms follows the first tap's release.
  const Script script = parse_script_text("tap enter\nwait 50\ntap enter\n", "t.txt");
  // At 0.05 the release written first stays first. The other way round, the key would be pressed
  // and let go at once, and the second tap would be lost.
  const std::vector<std::string> expected = {"0.000000 key 28", "0.050000 key 156", "0.050000 key 28",
                                             "0.100000 key 156"};
  EXPECT_EQ(describe(script), expected);
  // Only the one wait counts: the second tap's release lies 50 ms past the end of the script.
  EXPECT_DOUBLE_EQ(script.end_time, 0.05);
}

TEST(Script, SeedAndVersionLinesEmptyScriptsAndAByteOrderMark) {
  EXPECT_FLOAT_EQ(*parse_script_text("seed 43200.5\n", "s").seed, 43200.5f);
  // The version is the rest of the line without its comment and the blanks before it; a line that
  // names no format has format 1, as the next check shows.
  EXPECT_EQ(parse_script_text("version 2.0.0 data 00ff  # made here\n", "v").version, "2.0.0 data 00ff");
  EXPECT_EQ(parse_script_text("version 2.0.0 data 00ff  # made here\n", "v").format, 1);
  EXPECT_FALSE(parse_script_text("seed 1\n", "v").version);
  // The last seed line counts, and 0 is a seed of its own, not the same as having none.
  EXPECT_FLOAT_EQ(*parse_script_text("seed 1\nseed 0\n", "s").seed, 0.0f);
  // Without events the end time must still be 0; the last text is an empty line with a Windows
  // line end.
  for (const char* text : {"", "\n\n", "# nothing\n   # at all", "\r\n"}) {
    const Script script = parse_script_text(text, "e");
    EXPECT_TRUE(script.events.empty()) << text;
    EXPECT_EQ(script.end_time, 0) << text;
  }
  // The three bytes are the UTF-8 byte order mark that some editors put first. Unless it is
  // skipped, it becomes part of the first word and quit is not recognised.
  EXPECT_EQ(describe(parse_script_text("\xEF\xBB\xBFquit\n", "b")), std::vector<std::string>{"0.000000 quit"});
}

TEST(Script, LongRunsOfWaitsAddUpExactly) {
  std::string text;
  // A hundred thousand times 0.001 ms is 100 ms. Adding up the seconds as doubles would gather a
  // rounding error at each step, and EXPECT_DOUBLE_EQ allows only 4 units in the last place.
  for (int k = 0; k < 100000; ++k) text += "wait 0.001\n";
  text += "quit\n";
  EXPECT_DOUBLE_EQ(parse_script_text(text, "w").events.front().time, 0.1);
}

TEST(Script, KeyNamesAndNumbers) {
  struct Case {
    const char* name;
    int code;
  };
  // Names ignore case, and -1 stands for no key. Numbers run from 1 to 127, since 128 is the bit
  // that marks a release. They are read as decimal, so "050" is 50 and not octal 40, and a sign is
  // refused even where the value would fit. "1" is the code 1, the same as esc, and not the key
  // with that digit.
  const Case cases[] = {
      {"esc", 1},  {"ENTER", 28}, {"tab", 15}, {"space", 57}, {"Up", 72}, {"down", 80}, {"left", 75}, {"right", 77},
      {"end", 79}, {"pgdn", 81},  {"q", 16},   {"p", 25},     {"a", 30},  {"l", 38},    {"z", 44},    {"m", 50},
      {"w", 17},   {"x", 45},     {"s", 31},   {"d", 32},     {"1", 1},   {"127", 127}, {"050", 50},  {"0", -1},
      {"128", -1}, {"1000", -1},  {"-1", -1},  {"foo", -1},   {"", -1},   {"f1", -1},   {"+5", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(key_code(c.name), c.code) << c.name;
  // Every letter has its own code.
  std::set<int> letters;
  for (char c = 'a'; c <= 'z'; ++c) letters.insert(key_code(std::string(1, c)));
  EXPECT_EQ(letters.size(), 26u);
  // One letter without a code would still leave 26 different values, with -1 among them, so -1 has
  // to be looked for separately.
  EXPECT_FALSE(letters.count(-1));
}

TEST(Script, MalformedLinesNameTheFileAndLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"wait 10\n\npress foo\n", "demo.txt:3: unknown key 'foo'"},
      {"jump 3", "demo.txt:1: unknown command 'jump'"},
      {"wait", "demo.txt:1: wait needs a time in milliseconds"},
      {"wait -5", "demo.txt:1: bad time '-5' (milliseconds, e.g. 12.5)"},
      {"wait 1e3", "demo.txt:1: bad time '1e3' (milliseconds, e.g. 12.5)"},
      {"wait 1.2.3", "demo.txt:1: bad time '1.2.3' (milliseconds, e.g. 12.5)"},
      {"wait .", "demo.txt:1: bad time '.' (milliseconds, e.g. 12.5)"},
      {"wait 5 6", "demo.txt:1: bad time '5 6' (milliseconds, e.g. 12.5)"},
      {"wait 9999999999", "demo.txt:1: bad time '9999999999' (milliseconds, e.g. 12.5)"},
      {"# fine\npress", "demo.txt:2: press needs a key"},
      {"release  # no key", "demo.txt:1: release needs a key"},
      {"tap a b", "demo.txt:1: tap takes one key, not 'a b'"},
      {"press 0", "demo.txt:1: unknown key '0'"},
      {"press 200", "demo.txt:1: unknown key '200'"},
      {"shot", "demo.txt:1: shot needs a file name"},
      {"quit now", "demo.txt:1: quit takes nothing after it, not 'now'"},
      {"title 3", "demo.txt:1: title takes nothing after it, not '3'"},
      {"seed", "demo.txt:1: seed needs a time of day in seconds"},
      {"version", "demo.txt:1: version needs the program's version and its data"},
      {"seed 86400", "demo.txt:1: bad seed '86400' (seconds after midnight, 0 to 86399.99)"},
      {"seed noon", "demo.txt:1: bad seed 'noon' (seconds after midnight, 0 to 86399.99)"},
      {"press \x01\xff",
       "demo.txt:1: unknown key '?"
       "?'"},
      {"press xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
       "demo.txt:1: unknown key 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'"},
  };
  for (const auto& c : cases) {
    try {
      parse_script_text(c.text, "demo.txt");
      // Notes the failure without ending the test, so the remaining cases are still tried.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ScriptError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.text;
    }
  }
}

// A recording (a file with a version line) from a later release: what this
// program does not know is skipped, counted and named once; a script
// written by hand (no version line) is refused at its first unknown line.
TEST(Script, ARecordingSkipsTheLinesItDoesNotKnowAndAScriptByHandDoesNot) {
  const std::string later =
      "# VARKO II session\ncolour 3\nversion 9.0.0 data 00ff format 7\nseed 5\nwait 10\nbounce 2 2\n"
      "press up\ncolour 4\n";
  const Script recording = parse_script_text(later, "later.txt");
  EXPECT_EQ(recording.format, 7);
  EXPECT_EQ(recording.skipped, 3);
  EXPECT_EQ(recording.skipped_line, 2);
  EXPECT_EQ(recording.skipped_text, "colour 3");
  // The lines around the skipped ones keep their effect: the wait of 10 ms still places the key.
  EXPECT_EQ(describe(recording), std::vector<std::string>{"0.010000 key 72"});
  // The format counts only as a word of its own followed by a number; otherwise the line stands as
  // a version line of format 1. A format that cannot be read is no skipped line either.
  const struct {
    const char* version;
    int format;
  } formats[] = {{"version 2.0.0 data 00ff", 1},
                 {"version 2.0.0 data 00ff format 2", 2},
                 {"version 2.1 data 0a format 12", 12},
                 {"version 2.0.0 data 00ff format x", 1},
                 {"version 2.0.0 data 00ffformat 3", 1}};
  for (const auto& f : formats) {
    EXPECT_EQ(parse_script_text(std::string(f.version) + "\n", "v").format, f.format) << f.version;
    EXPECT_EQ(parse_script_text(std::string(f.version) + "\n", "v").skipped, 0) << f.version;
  }
  try {
    parse_script_text("seed 5\nwait 10\ncolour 3\nversion-ish\n", "hand.txt");
    ADD_FAILURE() << "a script by hand took an unknown line";
  } catch (const ScriptError& error) {
    EXPECT_STREQ(error.what(), "hand.txt:3: unknown command 'colour'");
  }
  // A known command that is malformed is not a later release's: refused in
  // a recording too.
  EXPECT_THROW(parse_script_text("version 2.0.0 data 00ff format 2\nwait soon\n", "r"), ScriptError);
}

// The table of commands is the one description of the format: every line
// it gives reads, the README's table of script commands names each by its
// syntax, and docs/recordings.md's table of lines each that the recorders write.
TEST(Script, TheTableOfCommandsIsWhatTheParserAndTheDocumentsKnow) {
#ifdef _WIN32
  // Ends the test here on Windows; the rest is compiled there but not run.
  GTEST_SKIP() << "the Linux build holds the documents to the table";
#endif
  // A file that cannot be read gives an empty string, which the two asserts below turn into a
  // failure.
  const auto text_of = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string readme = text_of(VARKO_SOURCE_DIR "/README.md");
  const std::string recordings = text_of(VARKO_SOURCE_DIR "/docs/recordings.md");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(recordings.empty());
  // Collects the lines after the heading that begin with '|', the row of dashes included, and
  // stops at the first line that does not. A heading that is not found gives an empty string,
  // which the callers refuse.
  const auto table_rows = [](const std::string& text, const std::string& heading) {
    std::string rows;
    const auto at = text.find(heading);
    if (at == std::string::npos) return rows;
    for (auto line = text.find("\n|", at); line != std::string::npos; line = text.find("\n|", line + 1)) {
      const auto end = text.find('\n', line + 1);
      // From the character after one line break up to and including the next: with breaks at 10
      // and 20 it takes characters 11 to 20. On a last line without a break, end is npos and
      // substr stops at the end of the text.
      rows += text.substr(line + 1, end - line);
      // Without this stop the search would run on into the next table of the document, and a
      // command named only there would pass.
      if (end == std::string::npos || end + 1 >= text.size() || text[end + 1] != '|') break;
    }
    return rows;
  };
  const std::string readme_rows = table_rows(readme, "| Command | Meaning |");
  const std::string recording_rows = table_rows(recordings, "| Line | Meaning |");
  ASSERT_FALSE(readme_rows.empty());
  ASSERT_FALSE(recording_rows.empty());
  for (const ScriptCommand& command : script_commands()) {
    // A command added to the table with a sample the parser does not take fails here.
    EXPECT_NO_THROW(parse_script_text(std::string(command.sample) + "\n", "sample")) << command.sample;
    // Both backticks are part of the search, so the README must show exactly this syntax and not a
    // longer one that contains it.
    EXPECT_NE(readme_rows.find("`" + std::string(command.syntax) + "`"), std::string::npos)
        << "README.md's script table lacks `" << command.syntax << "`";
    if (command.recorded) {
      // Only the opening backtick is searched for, so the document may show arguments after the
      // name.
      EXPECT_NE(recording_rows.find("`" + std::string(command.name)), std::string::npos)
          << "docs/recordings.md's table of lines lacks " << command.name;
    }
  }
}

// A script may come from someone else: what its shot and gif lines write
// stays under the run's folder, under a name every system makes the same.
TEST(Script, ShotAndGifNamesStayInTheRunsFolderAndMeanTheSameEverywhere) {
  // A std::string and not a plain pointer, because one of the names has a zero byte in the middle
  // and is given with its length of 7.
  struct Case {
    std::string name;
    const char* problem;  // what the message says after the name; none for a good name
  };
  // One byte over the limit; the same letter 255 times is among the good names.
  const std::string long_part(256, 'x');
  // A device is known by the part before the first dot, whatever its case and with blanks at its
  // end dropped: 'nul.tar.gz' and 'Aux .png' are refused, while 'COM10', 'CONSOLE' and 'nul-ish'
  // are ordinary names. Each folder of a path is held to the same rules as the file. Where two
  // problems meet, the message names one: '..\x' is told for its backslash, not for leading out.
  const Case cases[] = {
      {"out/My Shot.png", nullptr},
      {"./a.png", nullptr},
      {"x.y.z.png", nullptr},
      {"J\xC3\xB6rg.png", nullptr},
      {"COM10.png", nullptr},
      {"CONSOLE.png", nullptr},
      {"nul-ish/a.png", nullptr},
      {std::string(255, 'x'), nullptr},
      {"../precious.txt", "leads out of the folder the run works in"},
      {"a/../../b.png", "leads out of the folder the run works in"},
      {"/tmp/a.png", "leads out of the folder the run works in"},
      {"..", "leads out of the folder the run works in"},
      {"..\\x", "holds '\\'; folders are parted by '/'"},
      {"C:\\Users\\a.png", "holds '\\'; folders are parted by '/'"},
      {"C:a.png", "holds ':', which Windows does not allow in a name"},
      {"a:b.png", "holds ':', which Windows does not allow in a name"},
      {"what?.png", "holds '?', which Windows does not allow in a name"},
      {"a*.png", "holds '*', which Windows does not allow in a name"},
      {"a<b>.png", "holds '<', which Windows does not allow in a name"},
      {"a|b.png", "holds '|', which Windows does not allow in a name"},
      {"\"a\".png", "holds '\"', which Windows does not allow in a name"},
      {std::string("a\0b.png", 7), "holds a control byte"},
      {"a\x1b[2J.png", "holds a control byte"},
      {"CON.png", "names the Windows device CON"},
      {"con", "names the Windows device CON"},
      {"nul.tar.gz", "names the Windows device NUL"},
      {"Aux .png", "names the Windows device AUX"},
      {"shots/prn/a.png", "names the Windows device PRN"},
      {"COM1.png", "names the Windows device COM1"},
      {"lpt9.gif", "names the Windows device LPT9"},
      {"com\xC2\xB9.png", "names the Windows device COM\xC2\xB9"},
      {"conout$.png", "names the Windows device CONOUT$"},
      {"picture.", "has a part that ends in a dot or a blank, which Windows drops"},
      {"shots./a.png", "has a part that ends in a dot or a blank, which Windows drops"},
      {"...", "has a part that ends in a dot or a blank, which Windows drops"},
      {"picture.png ", nullptr},  // the line's trailing blank is no part of the name
      {"a /b.png", "has a part that ends in a dot or a blank, which Windows drops"},
      {"a//b.png", "has an empty part"},
      {"shots/", "has an empty part"},
      {long_part, "has a part longer than 255 bytes"},
  };
  for (const char* command : {"shot", "gif"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.name);
      const std::string text = "wait 10\n" + std::string(command) + " " + c.name + "\nwait 10\n";
      try {
        const Script script = parse_script_text(text, "demo.txt");
        // Reaching this line means that the name was taken, which is right only for a case without
        // a problem.
        EXPECT_EQ(c.problem, nullptr) << "accepted";
        ASSERT_EQ(script.outputs.size(), 1u);
        EXPECT_EQ(script.outputs[0].line, 2);
        EXPECT_EQ(script.outputs[0].command, command);
      } catch (const ScriptError& error) {
        ASSERT_NE(c.problem, nullptr) << error.what();
        const std::string said = error.what();
        // Start and end of the message are checked separately, because the name quoted between
        // them may be shown cut or with bytes replaced.
        EXPECT_EQ(said.rfind("demo.txt:2: " + std::string(command) + " '", 0), 0u) << said;
        EXPECT_EQ(said.substr(said.size() - std::strlen(c.problem)), c.problem) << said;
        // The name of 256 bytes would break this bound by itself, so a message may not quote it in
        // full.
        EXPECT_LT(said.size(), 200u) << said;
      }
    }
  }
  // "gif end" names no file.
  EXPECT_TRUE(parse_script_text("gif x.gif\ngif END\n", "demo.txt").outputs.size() == 1);
}

TEST(Script, ScriptsThatCannotBeRead) {
  const auto folder = std::filesystem::temp_directory_path() / ("varko-script-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string missing = (folder / "missing.txt").string();
  // The inner catch checks the text and throws the same error on; without that throw EXPECT_THROW
  // would see no exception and fail.
  EXPECT_THROW(
      {
        try {
          load_script(missing);
        } catch (const ScriptError& error) {
          EXPECT_EQ(std::string(error.what()), missing + ": cannot read the script (No such file or directory)");
          throw;
        }
      },
      ScriptError);
  // On Linux a folder can be opened like a file and fails only when read, so a check of the
  // opening alone would take it for an empty script.
  EXPECT_THROW(load_script(folder.string()), ScriptError);

  const std::string good = (folder / "good.txt").string();
  // Windows line ends: the carriage return must not become part of the word, or the message below
  // would quote it after 'bogus'.
  std::ofstream(good) << "wait 5\r\nbogus\r\n";
  try {
    load_script(good);
    ADD_FAILURE() << "accepted";
  } catch (const ScriptError& error) {
    EXPECT_EQ(std::string(error.what()), good + ":2: unknown command 'bogus'");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace varko
