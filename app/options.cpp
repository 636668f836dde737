/*
 * Reads the command line into a CommandLine by means of one table, whose rows hold an option's
 * name, the kind of value it takes, its help text, its handler and the places where it is refused.
 * parse_command_line finds the row for each argument, fetches the value as the row asks and lets
 * the handler write into the options; combinations are judged after the last argument. usage_text
 * builds its option list from the same rows, so a new row is parsed, checked and listed together.
 * Bad input is thrown as OptionError, with the text meant for the player.
 */
#include "app/options.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/online_options.h"
#include "backends/timeline/script.h"
#include "platform/number_text.h"
#include "platform/shown_text.h"
#include "platform/system.h"

namespace varko {

namespace {

// Accepts "--name VALUE" and "--name=VALUE".
class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& list) : list_(list) {}

  // Splits at the first equals sign, so "--gif=a=b.gif" gives "--gif" and the value "a=b.gif". An
  // argument that does not start with two dashes is left whole. Returns false once the list is
  // used up.
  bool next(std::string& option) {
    if (at_ >= list_.size()) return false;
    option = list_[at_++];
    // Without this, a value given inline to one option could be taken for the next one's.
    inline_value_.reset();
    if (option.rfind("--", 0) == 0) {
      if (const auto equals = option.find('='); equals != std::string::npos) {
        inline_value_ = option.substr(equals + 1);
        option.resize(equals);
      }
    }
    return true;
  }

  // An inline value wins and may not be empty. Otherwise the next argument is taken as it stands,
  // even when it starts with a dash, so a file may have such a name; optional_value is stricter
  // about that.
  std::string value(const std::string& option, const char* what) {
    if (inline_value_) {
      if (inline_value_->empty()) throw OptionError(option + " needs " + what);
      return *std::exchange(inline_value_, std::nullopt);
    }
    if (at_ >= list_.size()) throw OptionError(option + " needs " + what);
    return list_[at_++];
  }

  // A value that may be left out: given inline, or a next argument that is
  // not an option.
  std::optional<std::string> optional_value() {
    if (inline_value_) return std::exchange(inline_value_, std::nullopt);
    // "--join --headless" leaves --headless to be read as an option of its own, while "--join
    // K7Q2XM" takes the code as the value.
    if (at_ < list_.size() && list_[at_].rfind('-', 0) != 0) return list_[at_++];
    return std::nullopt;
  }

  // A flag given a value ("--headless=yes").
  void no_value(const std::string& option) const {
    if (inline_value_) throw OptionError(option + " takes no value");
  }

 private:
  // A reference, not a copy: the list must outlive this object.
  const std::vector<std::string>& list_;
  // Index of the next argument not yet read; it moves on for an option and again for a value that
  // stands apart.
  std::size_t at_ = 0;
  // Set by next() for "--name=VALUE" and emptied by whichever of value() and optional_value()
  // hands it out.
  std::optional<std::string> inline_value_;
};

// Seconds of the run: a plain decimal number, read as a double, so that a
// clip starts at the display refresh it names.
std::optional<double> parse_seconds(const std::string& text) {
  // Digits and points alone are let through, which shuts out signs, exponents, "inf" and "nan". A
  // text such as "1.2.3" passes this test and is left for decimal_value to judge.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789.") != std::string::npos)
    return std::nullopt;
  const std::optional<double> value = decimal_value(text);
  if (!value || !std::isfinite(*value) || *value > 1e9) return std::nullopt;
  return value;
}

// Three digits at most keep stoi from overflowing. Text that is no number becomes 0, which the
// range test refuses together with a real 0, so "x2" and "0" end in the same message.
int parse_scale(const std::string& option, const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 3 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int scale = digits ? std::stoi(text) : 0;
  if (scale < 1 || scale > kMaxScale)
    throw OptionError(option + " takes a whole number from 1 to " + std::to_string(kMaxScale) + ", not " +
                      quoted_text(text));
  return scale;
}

}  // namespace

// "8,30" asks to go back 8 polls at every 30. With no comma both numbers are 0, and in "8,30,2"
// the second part is "30,2", which is no number, so both texts are refused. The options are
// written last, so they are unchanged when this throws.
void read_forced_rewinds(const std::string& text, AppOptions& options) {
  const auto number = [](const std::string& digits) -> uint64_t {
    // Six digits are enough for 100000 and too few for stoull to overflow. As 0 is not an allowed
    // number, it can mark bad text and numbers out of range alike.
    const bool whole = !digits.empty() && digits.size() <= 6 &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    const uint64_t value = whole ? std::stoull(digits) : 0;
    return value <= 100000 ? value : 0;
  };
  const std::size_t comma = text.find(',');
  const uint64_t back = comma == std::string::npos ? 0 : number(text.substr(0, comma));
  const uint64_t every = comma == std::string::npos ? 0 : number(text.substr(comma + 1));
  if (back == 0 || every == 0)
    throw OptionError(
        "VARKO_FORCE_REWIND takes BACK,EVERY (polls to go back, at every how many polls; whole "
        "numbers from 1 to 100000), not " +
        quoted_text(text));
  options.forced_back = back;
  options.forced_every = every;
}

// What the options' handlers share while the line is read.
struct OptionReading {
  explicit OptionReading(CommandLine& reading_into) : line(reading_into) {}
  CommandLine& line;
  bool done = false;  // --help and --version: the rest of the line is not read
};

namespace {

using Reading = OptionReading;

using Value = const std::optional<std::string>&;

// Serves --from and --to, telling them apart by the option's name. The times it stores are never
// negative, which the --to test at the end of parse_command_line relies on.
void set_seconds(Reading& r, const std::string& option, Value value) {
  const auto seconds = parse_seconds(*value);
  if (!seconds) throw OptionError(option + " takes a time in seconds, not " + quoted_text(*value));
  (option == "--from" ? r.line.options.gif_from : r.line.options.gif_to) = *seconds;
}

// The result can be dropped: the rows that use this handler are ones parse_online_option knows, so
// it does not return false for them.
void set_online(Reading& r, const std::string& option, Value value) {
  parse_online_option(r.line.options, option, value);
}

using Refusal = OptionRefusal;

// Said wherever a clip's option is given without --headless.
constexpr std::string_view kClipsAreHeadless = "--gif works only with --headless; in the viewer press G";
// --from, --to and --gif-scale shape a clip.
constexpr std::array<Refusal, 3> kClipRefusals = {
    {{Refusal::kWindow, kClipsAreHeadless}, {Refusal::kNoGif, "--from, --to and --gif-scale need --gif FILE"}}};

// The command line, one row an option, in the order --help lists them.
constexpr OptionRow kOptionTable[] = {
    {"--headless",
     "",
     OptionRow::kNoValue,
     "",
     "run with no window and no sound, on a virtual clock",
     [](Reading& r, const std::string&, Value) { r.line.options.headless = true; },
     {{{Refusal::kNoScript, "--headless needs --script FILE"}}}},
    {"--script",
     "FILE",
     OptionRow::kValue,
     "a file name",
     "the commands of a headless run (wait, press, release,\ntap, shot, seed, quit; see the README)",
     [](Reading& r, const std::string&, Value value) { r.line.options.script = *value; },
     {{{Refusal::kWindow}}}},
    {"--seed", "T", OptionRow::kValue, "a time of day in seconds",
     "seed the game from this time of day, in seconds after\nmidnight (0 to 86399.99), instead of the clock",
     [](Reading& r, const std::string& option, Value value) {
       r.line.options.seed = parse_time_of_day(*value);
       if (!r.line.options.seed)
         throw OptionError(option + " takes seconds after midnight, 0 to 86399.99, not " + quoted_text(*value));
     }},
    {"--fullscreen",
     "",
     OptionRow::kNoValue,
     "",
     "fill the screen",
     [](Reading& r, const std::string&, Value) { r.line.options.window.fullscreen = true; },
     {{{Refusal::kHeadless}}}},
    {"--display",
     "N",
     OptionRow::kValue,
     "a number",
     "open the window (or fullscreen) on monitor N (1 is the\nfirst); without it, where the window was left",
     [](Reading& r, const std::string& option, Value value) {
       const std::string& text = *value;
       // As in parse_scale, what is no number becomes 0 and fails the range test; two digits are
       // enough for 64.
       const bool digits = !text.empty() && text.size() <= 2 &&
                           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
       const int display = digits ? std::stoi(text) : 0;
       if (display < 1 || display > 64)
         throw OptionError(option + " takes a monitor's number from 1 to 64, not " + quoted_text(text));
       // Players count monitors from 1 and the options count from 0, so --display 2 stores 1.
       r.line.options.window.display = display - 1;
     },
     {{{Refusal::kHeadless}}}},
    {"--scale",
     "N",
     OptionRow::kValue,
     "a number",
     "each game pixel N screen pixels wide (1 to 16)",
     [](Reading& r, const std::string& option, Value value) {
       r.line.options.window.scale = parse_scale(option, *value);
     },
     {{{Refusal::kHeadless}}}},
    {"--filter",
     "F",
     OptionRow::kValue,
     "sharp, nearest, linear or crt",
     "sharp (even pixels, the default), nearest, linear, or\ncrt (sharp with scanlines, at a scale of 3 or more)",
     [](Reading& r, const std::string& option, Value value) {
       // crt is assigned on each --filter, not just switched on, so in "--filter crt --filter
       // linear" the second undoes the scanlines of the first.
       WindowOptions& window = r.line.options.window;
       // crt is the sharp filter with scanlines.
       window.crt = *value == "crt";
       if (*value == "sharp" || window.crt) {
         window.filter = ScaleFilter::kSharp;
       } else if (*value == "nearest") {
         window.filter = ScaleFilter::kNearest;
       } else if (*value == "linear") {
         window.filter = ScaleFilter::kLinear;
       } else {
         throw OptionError(option + " takes sharp, nearest, linear or crt, not " + quoted_text(*value));
       }
     },
     {{{Refusal::kHeadless}}}},
    {"--no-vsync",
     "",
     OptionRow::kNoValue,
     "",
     "do not wait for the display's refresh",
     [](Reading& r, const std::string&, Value) { r.line.options.window.vsync = false; },
     {{{Refusal::kHeadless}}}},
    {"--grab",
     "",
     OptionRow::kNoValue,
     "",
     "take every key in a window too (always in fullscreen)",
     [](Reading& r, const std::string&, Value) { r.line.options.window.grab = true; },
     {{{Refusal::kHeadless}}}},
    {"--speed",
     "P",
     OptionRow::kValue,
     "a per cent",
     "play at P per cent of the game's pace (25 to 100),\nmusic too; offline only, recordings as at full pace",
     [](Reading& r, const std::string& option, Value value) {
       r.line.options.speed = speed_percent(*value);
       // speed_percent answers 0 for text it does not accept, a value that no allowed pace can
       // have.
       if (r.line.options.speed == 0)
         throw OptionError(option + " takes a whole per cent from " + std::to_string(kSlowestSpeed) + " to " +
                           std::to_string(kFullSpeed) + ", not '" + *value + "'");
     },
     // A slower pace is the window's alone: a headless run takes no time to
     // slow, the other side of an online game keeps the game's, and the
     // viewer has its own slow motion.
     {{{Refusal::kOnline, "--speed is for offline play: online, every side keeps the game's pace"},
       {Refusal::kHeadless, "--speed is for the window: a headless run takes no time to slow"},
       {Refusal::kReplay, "--speed is not for --replay: the viewer slows down with [ and ]"}}}},
    {"--calm",
     "",
     OptionRow::kNoValue,
     "",
     "show the palette's flashes as soft tints, at most\nthree a second (the game itself is not changed)",
     [](Reading& r, const std::string&, Value) { r.line.options.window.calm = true; },
     {{{Refusal::kHeadless}}}},
    {"--record", "FILE", OptionRow::kValue, "a file name", "write the run's key events to FILE",
     [](Reading& r, const std::string&, Value value) { r.line.options.record = *value; }},
    {"--replay",
     "FILE|last",
     OptionRow::kValue,
     "a file name",
     "watch a recording (last: the newest kept game); Space\npauses, . and , step, Left and Right seek, [ and ]\n"
     "set the speed, F12 takes a screenshot, G a GIF clip",
     [](Reading& r, const std::string&, Value value) { r.line.options.replay = *value; },
     {{{Refusal::kHeadless}}}},
    {"--no-record-games",
     "",
     OptionRow::kNoValue,
     "",
     "keep no replays of the games played",
     [](Reading& r, const std::string&, Value) { r.line.options.record_games = false; },
     {{{Refusal::kHeadless}}}},
    {"--shot-aspect",
     "",
     OptionRow::kNoValue,
     "",
     "F12 also writes a 4:3 copy at the window's scale",
     [](Reading& r, const std::string&, Value) { r.line.options.shot_aspect = true; },
     {{{Refusal::kHeadless}}}},
    {"--gif",
     "OUT.gif",
     OptionRow::kValue,
     "a file name",
     "write the headless run as a GIF clip",
     [](Reading& r, const std::string&, Value value) { r.line.options.gif = *value; },
     {{{Refusal::kWindow, kClipsAreHeadless}}}},
    {"--from", "S", OptionRow::kValue, "a time in seconds", "start the clip at second S of the run", set_seconds,
     kClipRefusals},
    {"--to", "S", OptionRow::kValue, "a time in seconds", "end the clip at second S of the run", set_seconds,
     kClipRefusals},
    {"--gif-scale", "N", OptionRow::kValue, "a number", "make the clip N times as large (1 to 4)",
     [](Reading& r, const std::string&, Value value) {
       const std::string& text = *value;
       // Exactly one character is accepted, so '3' gives 3 by its distance from '0', while "04"
       // and "10" are refused for their length.
       const int scale = text.size() == 1 && text[0] >= '1' && text[0] <= '4' ? text[0] - '0' : 0;
       if (scale == 0) throw OptionError("--gif-scale takes a whole number from 1 to 4, not " + quoted_text(text));
       r.line.options.gif_scale = scale;
     },
     kClipRefusals},
    {"--config", "FILE", OptionRow::kValue, "a file name",
     "read the keys from FILE instead of varko.ini in\n" VARKO_SETTINGS_FOLDER_HELP,
     [](Reading& r, const std::string&, Value value) { r.line.options.config = *value; }},
    {"--keys", "", OptionRow::kNoValue, "",
     "print the keys and window settings in force, in\nvarko.ini's syntax, and quit",
     [](Reading& r, const std::string&, Value) { r.line.action = CommandLine::Action::kKeys; }},
    {"--keytest",
     "",
     OptionRow::kNoValue,
     "",
     "check which keys the keyboard reports held together",
     [](Reading& r, const std::string&, Value) { r.line.options.key_test = true; },
     {{{Refusal::kHeadless}}}},
    {"--no-rumble", "", OptionRow::kNoValue, "", "keep the gamepads still when their pilot is hit",
     [](Reading& r, const std::string&, Value) { r.line.options.rumble = false; }},
    {"--host", "[[ADDR:]PORT]", OptionRow::kOptionalValue, "", "host an online game (port 27740 unless given)",
     set_online},
    {"--code", "", OptionRow::kNoValue, "",
     "with --host: host through the rendezvous, and print\nthe game code the others join with", set_online},
    {"--join", "[HOST[:PORT]|CODE]", OptionRow::kOptionalValue, "",
     "fly pilot 2 in the game hosted there, or by its game\ncode (alone: the one game on the local network)",
     set_online},
    {"--watch", "[HOST[:PORT]|CODE]", OptionRow::kOptionalValue, "",
     "watch the game hosted there, or by its game code\n(alone: as --join)", set_online},
    {"--rendezvous", "URL", OptionRow::kValue, "a ws:// or wss:// address",
     "the rendezvous of game codes (else rendezvous =\nunder [online] in varko.ini)", set_online},
    {"--stun", "URL", OptionRow::kValue, "a stun: address",
     "a STUN server for game codes, stun:HOST[:PORT] (else\nstun = in varko.ini)", set_online},
    {"--turn", "URL", OptionRow::kValue, "a turn: address",
     "a TURN relay for game codes, turn:HOST[:PORT] (else\nturn = in varko.ini)", set_online},
    {"--list", "", OptionRow::kNoValue, "", "list the games hosted on the local network, and quit",
     [](Reading& r, const std::string&, Value) { r.line.action = CommandLine::Action::kList; }},
    {"--lockstep",
     "",
     OptionRow::kNoValue,
     "",
     "the host's choice: online pilots wait for each other's\nkeys, each key acting after the delay, instead of "
     "playing\nahead and rewinding (a joiner flies as its host does)",
     [](Reading& r, const std::string&, Value) { r.line.options.lockstep = true; },
     {{{Refusal::kNoPilot, "--lockstep is for a pilot of an online game (--host or --join)"}}}},
    {"--realtime",
     "",
     OptionRow::kNoValue,
     "",
     "a headless online side keeps the wall clock's pace, as\nthe window does (for tests and benchmarks)",
     [](Reading& r, const std::string&, Value) { r.line.options.realtime = true; },
     {{{Refusal::kWindow, "--realtime works only with --headless: the window keeps the wall's pace anyway"},
       {Refusal::kOffline, "--realtime is for a headless online side (--host, --join or --watch)"}}}},
    {"--data", "DIR", OptionRow::kValue, "a folder name",
     "read the game's data files (RESOURCE.005, RESOURCE.006)\nfrom DIR",
     [](Reading& r, const std::string&, Value value) { r.line.data_folder = *value; }},
    {"--paths", "", OptionRow::kNoValue, "", "show the folders of the data and of the files the game\nwrites, and quit",
     [](Reading& r, const std::string&, Value) { r.line.action = CommandLine::Action::kPaths; }},
    {"--help",
     "",
     OptionRow::kNoValue,
     "",
     "show this and quit",
     [](Reading& r, const std::string&, Value) {
       r.line.action = CommandLine::Action::kHelp;
       // Stops the reading at once: "--help --bogus" shows the help, while "--bogus --help" fails
       // on its first word.
       r.done = true;
     },
     {},
     "-h"},
    {"--version", "", OptionRow::kNoValue, "", "show the version and quit",
     [](Reading& r, const std::string&, Value) {
       r.line.action = CommandLine::Action::kVersion;
       // Ends the reading as --help does, so conflicts among the options before it are not
       // reported either.
       r.done = true;
     }},
};

const OptionRow* find_option(const std::string& name) {
  // The test for an empty alias matters for an empty argument, which would otherwise match the
  // first row that has no alias.
  for (const OptionRow& row : kOptionTable)
    if (name == row.name || (!row.alias.empty() && name == row.alias)) return &row;
  return nullptr;
}

// Whether the line's other choices are where a refusal says.
bool refused_here(OptionRefusal::Where where, const AppOptions& options) {
  const bool online = options.online != AppOptions::Online::kNone;
  // The answers come from the finished options, not from the arguments, so they do not depend on
  // the order in which the line gave them. Asked before the line is complete, they could be wrong.
  switch (where) {
    // For a place in a row's list that holds no refusal.
    case OptionRefusal::kNowhere: return false;
    case OptionRefusal::kHeadless: return options.headless;
    case OptionRefusal::kWindow: return !options.headless;
    case OptionRefusal::kOnline: return online;
    case OptionRefusal::kOffline: return !online;
    case OptionRefusal::kNoPilot:
      // True for a spectator as well as for an offline run, since --host and --join are the two
      // modes that fly a plane.
      return options.online != AppOptions::Online::kHost && options.online != AppOptions::Online::kJoin;
    case OptionRefusal::kReplay: return !options.replay.empty();
    case OptionRefusal::kNoScript: return options.script.empty();
    case OptionRefusal::kNoGif: return options.gif.empty();
  }
  // Each case above returns, so this is reached only by a value that none of them names.
  return false;
}

// A refusal's own words come first. The two ready-made sentences fit kHeadless and kWindow, such
// as "--scale is for the window, not for --headless"; a refusal for another place has to bring its
// own text, or it would get the last sentence.
std::string refusal_text(const OptionRow& row, const OptionRefusal& refusal) {
  if (!refusal.says.empty()) return std::string(refusal.says);
  if (refusal.where == OptionRefusal::kHeadless)
    return std::string(row.name) + " is for the window, not for --headless";
  return std::string(row.name) + " works only with --headless";
}

}  // namespace

// The span looks into the table itself, which lives as long as the program, so a caller may keep
// it or pointers to its rows.
std::span<const OptionRow> option_table() { return kOptionTable; }

// Works in two passes: the first applies the options in the order given, the second judges them
// together. A repeated option therefore replaces its earlier value, unless its handler adds to a
// list or refuses the second one.
CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  // Refers to `line`, so what the handlers set is in the CommandLine returned below.
  OptionReading reading{line};
  Arguments list(arguments);
  // Pointers into kOptionTable, which the second pass compares with the addresses of its rows. An
  // option given twice is in here twice, without effect on the search.
  std::vector<const OptionRow*> given;
  std::string option;
  while (list.next(option)) {
    const OptionRow* row = find_option(option);
    if (!row) {
      // A lone "-" also counts as an unknown option; a word without a dash gets here when no
      // option before it took it as a value.
      if (option.rfind('-', 0) == 0) throw OptionError("unknown option " + quoted_text(option));
      throw OptionError("unexpected argument " + quoted_text(option));
    }
    std::optional<std::string> value;
    // The value is fetched before the handler runs, and list.value throws when there is none. The
    // handler of a kValue row may therefore read *value without a test; one of a kOptionalValue
    // row may not.
    switch (row->takes) {
      case OptionRow::kNoValue: list.no_value(option); break;
      case OptionRow::kValue: value = list.value(option, std::string(row->needs).c_str()); break;
      case OptionRow::kOptionalValue: value = list.optional_value(); break;
    }
    row->apply(reading, option, value);
    // Leaves before the row is noted and before the second pass, so --help works beside options
    // that would be refused together.
    if (reading.done) return line;
    given.push_back(row);
  }

  // Neither action starts a game, so the checks below are skipped: "--paths --headless" is
  // accepted although --headless would otherwise need --script. --keys does go through them.
  if (line.action == CommandLine::Action::kPaths || line.action == CommandLine::Action::kList) return line;
  // The online options among themselves (app/online_options.cpp).
  check_online_options(line.options);
  // Each option given, in the table's order, against where it is refused.
  for (const OptionRow& row : kOptionTable) {
    // Walking the table and not `given` makes the message independent of the order typed: "--scale
    // 2 --headless" and "--headless --scale 2" both say that --headless needs --script, as that
    // row comes first.
    if (std::find(given.begin(), given.end(), &row) == given.end()) continue;
    // The first refusal that applies is the one said, so their order in a row matters: --from
    // without --headless and --gif is told about --headless, not about the missing --gif.
    for (const OptionRefusal& refusal : row.refused)
      if (refused_here(refusal.where, line.options)) throw OptionError(refusal_text(row, refusal));
  }
  // A negative gif_to can only be what it held before the line was read, so it means --to was not
  // given. Equal times are refused too, as they would leave a clip of no length.
  if (line.options.gif_to >= 0 && line.options.gif_to <= line.options.gif_from)
    throw OptionError("--to must come after --from");
  return line;
}

// Gives "--scale N" for an option that takes a value and the bare name, without a trailing space,
// for one that does not.
std::string option_heading(const OptionRow& row) {
  std::string heading(row.name);
  if (!row.value.empty()) {
    heading += ' ';
    heading += row.value;
  }
  return heading;
}

// The usage lines at the top are written by hand and have to be kept in step with kOptionTable;
// the list under Options is built from it.
std::string usage_text() {
  std::string text =
      "VARKO II, a two-dimensional aerial dogfight for one or two players.\n"
      "\n"
      "Usage:\n"
      "  varko [--fullscreen] [--display N] [--scale N] [--filter F] [--no-vsync]\n"
      "        [--grab] [--speed P] [--calm] [--record FILE] [--seed T]\n"
      "        [--no-record-games] [--shot-aspect] [--config FILE] [--no-rumble]\n"
      "        [--data DIR]\n"
      "  varko --replay FILE|last [--fullscreen] [--scale N] [--calm] [--record FILE]\n"
      "  varko --keys | --keytest [--config FILE]\n"
      "  varko --headless --script FILE [--seed T] [--record FILE]\n"
      "        [--gif OUT.gif [--from S] [--to S] [--gif-scale N]]\n"
      "  varko --host [[ADDR:]PORT] | --join [HOST[:PORT]] [--lockstep]\n"
      "        [--headless --script FILE [--realtime]]\n"
      "  varko --watch [HOST[:PORT]] [--headless --script FILE [--realtime]]\n"
      "  varko --host --code [--rendezvous URL] [--stun URL] [--turn URL]\n"
      "        [--headless --script FILE [--realtime]]\n"
      "  varko --join CODE | --watch CODE [--rendezvous URL] [--stun URL]\n"
      "        [--turn URL] [--headless --script FILE [--realtime]]\n"
      "  varko --list\n"
      "  varko --paths [--data DIR]\n"
      "  varko --help | --version\n"
      "\n"
      "Options:\n";
  // The meaning starts in column 19, or two spaces after a heading too long
  // for that; its further lines start in column 19.
  constexpr std::size_t kColumn = 17;
  for (const OptionRow& row : kOptionTable) {
    const std::string heading = option_heading(row);
    // "--scale N" has 9 characters and gets 8 spaces, which with the two in front puts its meaning
    // in column 19. "--no-record-games" has 17, too many to leave two spaces, so its meaning
    // follows after just two and starts in column 21.
    text += "  " + heading + std::string(heading.size() + 2 <= kColumn ? kColumn - heading.size() : 2, ' ');
    // A help text brings its own line breaks; each is followed by 19 spaces, so the further lines
    // stay in the column. Nothing is wrapped here, so a long line in the table stays long.
    for (const char c : row.help) text += c == '\n' ? "\n" + std::string(kColumn + 2, ' ') : std::string(1, c);
    text += '\n';
  }
  // The statuses described here are chosen elsewhere, such as the 1 and 2 of run_program in
  // app/main.cpp, so a change there needs one in this text.
  text +=
      "\n"
      "In the window, Pause or F3 pauses and resumes the game; Alt+Enter switches\n"
      "between the window and fullscreen.\n"
      "\n"
      "Exit status: 0 after a normal end, 1 when the run failed, 2 for a bad\n"
      "command line or script.\n";
#ifndef VARKO_HAVE_WINDOW
  text += "\nThis build has no window: only --headless runs.\n";
#endif
  return text;
}

}  // namespace varko
