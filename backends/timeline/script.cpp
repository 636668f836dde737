/*
 * Turns the text of a script into events in time order plus settings such as the seed and the
 * score table, or throws a ScriptError. The text is read twice: first to learn whether a version
 * line stands anywhere in it, then line by line through Parser. Parser keeps a cursor of script
 * time, which only wait lines move, and stamps each event from it. Its finish sorts the events and
 * hands the Script over.
 */
#include "backends/timeline/script.h"

#include "backends/timeline/score_lines.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "backends/timeline/script_outputs.h"
#include "backends/timeline/script_text.h"
#include "platform/game_file.h"
#include "platform/number_text.h"
#include "platform/shown_text.h"

namespace varko {

namespace {

struct KeyName {
  std::string_view name;
  int code;
};

// Names stand in lower case because key_code lowers what it looks up. Every code stays below 128,
// since bit 0x80 of a key byte marks a release.
constexpr KeyName kKeyNames[] = {
    {"esc", 1},  {"enter", 28}, {"tab", 15}, {"space", 57}, {"up", 72}, {"down", 80}, {"left", 75}, {"right", 77},
    {"end", 79}, {"pgdn", 81},  {"q", 16},   {"w", 17},     {"e", 18},  {"r", 19},    {"t", 20},    {"y", 21},
    {"u", 22},   {"i", 23},     {"o", 24},   {"p", 25},     {"a", 30},  {"s", 31},    {"d", 32},    {"f", 33},
    {"g", 34},   {"h", 35},     {"j", 36},   {"k", 37},     {"l", 38},  {"z", 44},    {"x", 45},    {"c", 46},
    {"v", 47},   {"b", 48},     {"n", 49},   {"m", 50},
};

// Parser::line checks a command against this table first and then picks its branch by name. A new
// command needs both: with an entry but no branch it would be accepted and do nothing.
constexpr ScriptCommand kCommands[] = {
    {"wait", "wait MS", "wait 12.5", true},
    {"press", "press KEY", "press up", true},
    {"release", "release KEY", "release up", true},
    {"tap", "tap KEY", "tap enter", false},
    {"shot", "shot FILE", "shot a.png", false},
    {"seed", "seed T", "seed 43200", true},
    {"score", "score RANK SCORE HITS SHOTS STAGE [NAME]", "score 1 5000 40 80 4 ACE", true},
    {"start", "start MS", "start 1500", true},
    {"gif", "gif FILE", "gif a.gif", false},
    {"title", "title", "title", true},
    {"quit", "quit", "quit", true},
    {"version", "version V data H format F", "version 2.0.0 data 00ff format 2", true},
};

// Script time counts whole nanoseconds, so that a long run of waits adds up
// exactly.
constexpr int64_t kNanosPerMilli = 1'000'000;
// How long a tap holds its key: "tap enter" at 100 ms gives byte 28 at 100 ms and byte 156 (28 |
// 0x80) at 150 ms.
constexpr int64_t kTapNanos = 50 * kNanosPerMilli;
// Far beyond any run, and well inside what the counter and a double hold.
constexpr double kMaxWaitMillis = 1e9;
// This is 1e18, while int64_t reaches about 9.2e18. One wait adds at most 1e15, so the cursor can
// be checked after the addition without having overflowed.
constexpr int64_t kMaxScriptNanos = int64_t{1'000'000'000'000} * kNanosPerMilli;

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 text pass through as they
// are.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

using script_text::is_blank;
using script_text::quoted;
using script_text::trim;

// A plain decimal number: digits, optionally a point and more digits; no
// sign, no exponent, nothing else.
std::optional<double> parse_decimal(std::string_view text) {
  int digits = 0, points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  // Refuses "." for its lack of digits and "1.2.3" for its second point.
  if (digits == 0 || points > 1) return std::nullopt;
  const std::optional<double> value = decimal_value(text);
  // Digits alone can still run past the range of a double, hence the test for a finite value.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The recording's format from the text of its version line: its last two
// words, "format F"; 1 for a line that names none, as the first recordings'.
int version_format(std::string_view version) {
  // In "2.0.0 data 00ff format 2" the last space parts "2" from the rest, which ends in "format",
  // so the result is 2.
  const auto gap = version.rfind(' ');
  if (gap == std::string_view::npos) return 1;
  const std::string_view number = version.substr(gap + 1), before = trim(version.substr(0, gap));
  // "format" has to be a word of its own: a line ending in "reformat 2" counts as naming no
  // format.
  if (before.size() < 6 || before.substr(before.size() - 6) != "format" ||
      (before.size() > 6 && !is_blank(before[before.size() - 7])))
    return 1;
  const auto value = parse_decimal(number);
  // A fraction, zero or a number above a million reads as format 1 rather than as an error; the
  // bound also keeps the cast to int in range.
  if (!value || *value != std::floor(*value) || *value < 1 || *value > 1e6) return 1;
  return static_cast<int>(*value);
}

// Takes the lines in file order, then one call of finish. It holds the file name by reference, so
// that string must outlive it.
class Parser {
 public:
  // `recording`: the file has a version line, so lines it does not know are
  // a later release's and are skipped.
  Parser(const std::string& file_name, bool recording) : file_name_(file_name), recording_(recording) {}

  void line(std::string_view text, int number) {
    number_ = number;
    // The cut comes before anything else, so a '#' cannot be part of a file name or a score's
    // name.
    if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    text = trim(text);
    if (text.empty()) return;
    std::string_view word = text, rest;
    if (const auto gap = std::find_if(text.begin(), text.end(), is_blank); gap != text.end()) {
      const auto at = static_cast<std::size_t>(gap - text.begin());
      word = text.substr(0, at);
      rest = trim(text.substr(at));
    }
    const std::string command = lower(word);
    if (std::none_of(std::begin(kCommands), std::end(kCommands),
                     [&command](const ScriptCommand& known) { return known.name == command; })) {
      // Only an unknown command is forgiven in a recording; a known one with a bad argument fails
      // there as it does in a script written by hand.
      if (!recording_) fail("unknown command " + quoted(word));
      if (script_.skipped++ == 0) {
        script_.skipped_line = number;
        script_.skipped_text = std::string(text);
      }
      return;
    }
    if (command == "wait") {
      wait(rest);
    } else if (command == "press") {
      key_event(rest, command, false);
    } else if (command == "release") {
      key_event(rest, command, true);
    } else if (command == "tap") {
      const int code = key(rest, command);
      add(cursor_, TimedEvent::Kind::kKeyByte, static_cast<uint8_t>(code));
      // The release is stamped ahead without moving the cursor, so commands after the tap start at
      // the same moment as its press.
      add(cursor_ + kTapNanos, TimedEvent::Kind::kKeyByte, static_cast<uint8_t>(code | 0x80));
    } else if (command == "shot") {
      if (rest.empty()) fail("shot needs a file name");
      output(command, rest);
      add(cursor_, TimedEvent::Kind::kScreenshot, 0, std::string(rest));
    } else if (command == "gif") {
      if (rest.empty()) fail("gif needs a file name, or end");
      // "gif end", in upper or lower case, names no file, so it is neither checked nor listed as
      // an output.
      const bool end = lower(rest) == "end";
      if (!end) output(command, rest);
      add(cursor_, TimedEvent::Kind::kGif, 0, end ? std::string() : std::string(rest));
    } else if (command == "quit") {
      if (!rest.empty()) fail("quit takes nothing after it, not " + quoted(rest));
      add(cursor_, TimedEvent::Kind::kQuit, 0);
    } else if (command == "title") {
      if (!rest.empty()) fail("title takes nothing after it, not " + quoted(rest));
      add(cursor_, TimedEvent::Kind::kBackToTitle, 0);
    } else if (command == "start") {
      const auto millis = parse_decimal(rest);
      if (!millis || *millis > kMaxWaitMillis) fail("bad start " + quoted(rest) + " (milliseconds)");
      // Sets only where a viewer opens the run: "start 1500" gives 1.5 seconds and leaves the
      // cursor alone. A later start line replaces an earlier one.
      script_.start_time = *millis / 1000.0;
    } else if (command == "score") {
      score(rest);
    } else if (command == "version") {
      if (rest.empty()) fail("version needs the program's version and its data");
      script_.version = std::string(rest);
      script_.format = version_format(rest);
    } else if (command == "seed") {
      if (rest.empty()) fail("seed needs a time of day in seconds");
      const auto seed = parse_time_of_day(rest);
      if (!seed) fail("bad seed " + quoted(rest) + " (seconds after midnight, 0 to 86399.99)");
      script_.seed = *seed;
    }
  }

  // Moves the script out of the parser, so it may be called once, after the last line.
  Script finish() {
    // A tap's release may fall after later commands; ties keep script order.
    std::stable_sort(script_.events.begin(), script_.events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.time < b.time; });
    // The end is the sum of the waits, not the time of the last event, so a closing wait lets the
    // game run on after its last key.
    script_.end_time = seconds(cursor_);
    return std::move(script_);
  }

 private:
  // Reports number_, which line sets before it does anything else. As it never returns, callers
  // can use an optional straight after checking it.
  [[noreturn]] void fail(const std::string& what) const { throw ScriptError(script_place(file_name_, number_) + what); }

  // A file the run will write: only a name that every system takes as the
  // same file under the run's folder.
  void output(const std::string& command, std::string_view name) {
    // Throws before the entry is added, so outputs holds only names that passed the check.
    if (const auto problem = output_name_problem(name)) fail(command + " " + quoted(name) + " " + *problem);
    script_.outputs.push_back({number_, command, std::string(name)});
  }

  // Each time is converted once from the whole count, so rounding does not build up from wait to
  // wait.
  static double seconds(int64_t nanos) { return static_cast<double>(nanos) / 1e9; }

  void add(int64_t at, TimedEvent::Kind kind, uint8_t byte, std::string path = {}) {
    script_.events.push_back({seconds(at), kind, byte, std::move(path)});
  }

  void wait(std::string_view rest) {
    if (rest.empty()) fail("wait needs a time in milliseconds");
    const auto millis = parse_decimal(rest);
    if (!millis || *millis > kMaxWaitMillis) fail("bad time " + quoted(rest) + " (milliseconds, e.g. 12.5)");
    // "wait 12.5" adds 12,500,000 nanoseconds; anything finer than a nanosecond is rounded.
    cursor_ += std::llround(*millis * static_cast<double>(kNanosPerMilli));
    if (cursor_ > kMaxScriptNanos) fail("the script runs too long");
  }

  void score(std::string_view rest) {
    // The first score line creates the table and later ones fill it in. Without any, scores stays
    // empty, which tells such a script from one that sets a table.
    if (!script_.scores) script_.scores = HighScoreTable{};
    if (const auto problem = read_score_line(rest, *script_.scores)) fail(*problem);
  }

  int key(std::string_view rest, const std::string& command) const {
    if (rest.empty()) fail(command + " needs a key");
    // Caught here so that "press up down" is told it takes one key, instead of reporting an
    // unknown key "up down".
    if (std::find_if(rest.begin(), rest.end(), is_blank) != rest.end())
      fail(command + " takes one key, not " + quoted(rest));
    const int code = key_code(std::string(rest));
    if (code < 0) fail("unknown key " + quoted(rest));
    return code;
  }

  void key_event(std::string_view rest, const std::string& command, bool is_release) {
    const int code = key(rest, command);
    // "press up" sends 72 and "release up" sends 200, which is 72 | 0x80.
    add(cursor_, TimedEvent::Kind::kKeyByte, static_cast<uint8_t>(is_release ? (code | 0x80) : code));
  }

  const std::string& file_name_;
  const bool recording_;
  int number_ = 0;
  int64_t cursor_ = 0;
  Script script_;
};

}  // namespace

std::string script_place(const std::string& file_name, int line) {
  return shown_text(file_name) + ":" + std::to_string(line) + ": ";
}

int key_code(const std::string& name) {
  // "press 72" means the same as "press up". Digits are always taken as a scan code and never
  // looked up as a name.
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Must come before std::stoi, which throws on a number too large for an int.
    if (name.size() > 3) return -1;
    const int code = std::stoi(name);
    return code >= 1 && code <= 127 ? code : -1;
  }
  const std::string wanted = lower(name);
  for (const auto& key : kKeyNames)
    if (key.name == wanted) return key.code;
  return -1;
}

std::optional<float> parse_time_of_day(std::string_view text) {
  const auto value = parse_decimal(text);
  // parse_decimal takes no minus sign, so only the upper bound needs a test; 86400 itself is
  // refused.
  if (!value || *value >= 86400.0) return std::nullopt;
  return static_cast<float>(*value);
}

std::span<const ScriptCommand> script_commands() { return kCommands; }

Script parse_script_text(const std::string& text, const std::string& file_name) {
  // Editors on some systems start a text file with a byte order mark.
  const std::size_t first = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  // Hands over each line without its newline, counting from 1. A last line with no newline is
  // still taken, and a newline at the very end adds no empty line.
  const auto each_line = [&](const auto& take) {
    int number = 1;
    for (std::size_t start = first; start < text.size(); ++number) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      take(std::string_view(text).substr(start, end - start), number);
      start = end + 1;
    }
  };
  // Wherever its version line stands, a recording is one from its first line.
  bool recording = false;
  // Cuts comments and blanks as Parser::line does, so both passes agree on what a version line is
  // and one behind a '#' does not count.
  each_line([&recording](std::string_view line, int) {
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    const auto gap = std::find_if(line.begin(), line.end(), is_blank);
    recording = recording || lower(line.substr(0, static_cast<std::size_t>(gap - line.begin()))) == "version";
  });
  Parser parser(file_name, recording);
  each_line([&parser](std::string_view line, int number) { parser.line(line, number); });
  return parser.finish();
}

// How long a pipe may take to bring the first byte of its script.
constexpr int kScriptFirstByteMs = 3000;

// A failed read and a malformed line both reach the caller as ScriptError; only the second names a
// line.
Script load_script(const std::string& path) {
  // A pipe may carry a script, but one with no writer must not hang the
  // start; no file past the bound.
  std::string text;
  int problem = 0;
  if (!read_script_source(path, kScriptFileLimit, kScriptFirstByteMs, text, problem))
    throw ScriptError(shown_text(path) + ": cannot read the script (" +
                      game_file_problem_text(problem, kScriptFileLimit) + ")");
  return parse_script_text(text, path);
}

}  // namespace varko
