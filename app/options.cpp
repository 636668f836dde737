#include "app/options.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/online_options.h"
#include "backends/timeline/script.h"
#include "platform/number_text.h"

namespace varko {

namespace {

// Accepts "--name VALUE" and "--name=VALUE".
class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& list) : list_(list) {}

  bool next(std::string& option) {
    if (at_ >= list_.size()) return false;
    option = list_[at_++];
    inline_value_.reset();
    if (option.rfind("--", 0) == 0) {
      if (const auto equals = option.find('='); equals != std::string::npos) {
        inline_value_ = option.substr(equals + 1);
        option.resize(equals);
      }
    }
    return true;
  }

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
    if (at_ < list_.size() && list_[at_].rfind('-', 0) != 0) return list_[at_++];
    return std::nullopt;
  }

  // A flag given a value ("--headless=yes").
  void no_value(const std::string& option) const {
    if (inline_value_) throw OptionError(option + " takes no value");
  }

 private:
  const std::vector<std::string>& list_;
  std::size_t at_ = 0;
  std::optional<std::string> inline_value_;
};

// Seconds of the run: a plain decimal number, read as a double, so that a
// clip starts at the display refresh it names.
std::optional<double> parse_seconds(const std::string& text) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789.") != std::string::npos)
    return std::nullopt;
  const std::optional<double> value = decimal_value(text);
  if (!value || !std::isfinite(*value) || *value > 1e9) return std::nullopt;
  return value;
}

int parse_scale(const std::string& option, const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 3 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int scale = digits ? std::stoi(text) : 0;
  if (scale < 1 || scale > kMaxScale)
    throw OptionError(option + " takes a whole number from 1 to " + std::to_string(kMaxScale) + ", not '" + text + "'");
  return scale;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  AppOptions& options = line.options;
  bool scale_given = false;
  std::string window_option;  // the last of --filter, --no-vsync, --grab
  bool gif_range_given = false;
  Arguments list(arguments);
  std::string option;
  while (list.next(option)) {
    if (option == "--help" || option == "-h") {
      list.no_value(option);
      line.action = CommandLine::Action::kHelp;
      return line;
    } else if (option == "--version") {
      list.no_value(option);
      line.action = CommandLine::Action::kVersion;
      return line;
    } else if (option == "--paths") {
      list.no_value(option);
      line.action = CommandLine::Action::kPaths;
    } else if (option == "--data") {
      line.data_folder = list.value(option, "a folder name");
    } else if (option == "--keys") {
      list.no_value(option);
      line.action = CommandLine::Action::kKeys;
    } else if (option == "--keytest") {
      list.no_value(option);
      options.key_test = true;
    } else if (option == "--no-rumble") {
      list.no_value(option);
      options.rumble = false;
    } else if (option == "--config") {
      options.config = list.value(option, "a file name");
    } else if (option == "--headless") {
      list.no_value(option);
      options.headless = true;
    } else if (option == "--fullscreen") {
      list.no_value(option);
      options.fullscreen = true;
    } else if (option == "--script") {
      options.script = list.value(option, "a file name");
    } else if (option == "--record") {
      options.record = list.value(option, "a file name");
    } else if (option == "--replay") {
      options.replay = list.value(option, "a file name");
    } else if (option == "--no-record-games") {
      list.no_value(option);
      options.record_games = false;
    } else if (option == "--shot-aspect") {
      list.no_value(option);
      options.shot_aspect = true;
    } else if (option == "--gif") {
      options.gif = list.value(option, "a file name");
    } else if (option == "--from" || option == "--to") {
      const std::string text = list.value(option, "a time in seconds");
      const auto seconds = parse_seconds(text);
      if (!seconds) throw OptionError(option + " takes a time in seconds, not '" + text + "'");
      (option == "--from" ? options.gif_from : options.gif_to) = *seconds;
      gif_range_given = true;
    } else if (option == "--gif-scale") {
      const std::string text = list.value(option, "a number");
      options.gif_scale = text.size() == 1 && text[0] >= '1' && text[0] <= '4' ? text[0] - '0' : 0;
      if (options.gif_scale == 0) throw OptionError("--gif-scale takes a whole number from 1 to 4, not '" + text + "'");
      gif_range_given = true;
    } else if (option == "--seed") {
      const std::string text = list.value(option, "a time of day in seconds");
      options.seed = parse_time_of_day(text);
      if (!options.seed) {
        std::string message = option + " takes seconds after midnight, 0 to 86399.99, not '";
        message += text;
        message += '\'';
        throw OptionError(message);
      }
    } else if (option == "--filter") {
      options.filter = list.value(option, "sharp, nearest or linear");
      if (options.filter != "sharp" && options.filter != "nearest" && options.filter != "linear")
        throw OptionError(option + " takes sharp, nearest or linear, not '" + options.filter + "'");
      window_option = option;
    } else if (option == "--no-vsync" || option == "--grab") {
      list.no_value(option);
      (option == "--grab" ? options.grab : options.no_vsync) = true;
      window_option = option;
    } else if (option == "--scale") {
      options.scale = parse_scale(option, list.value(option, "a number"));
      scale_given = true;
    } else if (option == "--host" || option == "--join" || option == "--watch") {
      parse_online_option(options, option, list.optional_value());
    } else if (option.rfind('-', 0) == 0) {
      throw OptionError("unknown option '" + option + "'");
    } else {
      throw OptionError("unexpected argument '" + option + "'");
    }
  }

  if (line.action == CommandLine::Action::kPaths) return line;
  if (options.headless) {
    if (options.script.empty()) throw OptionError("--headless needs --script FILE");
    const char* window_only = options.fullscreen        ? "--fullscreen"
                              : scale_given             ? "--scale"
                              : !options.record.empty() ? "--record"
                              : !options.replay.empty() ? "--replay"
                              : !window_option.empty()  ? window_option.c_str()
                              : options.key_test        ? "--keytest"
                                                        : nullptr;
    if (window_only) throw OptionError(std::string(window_only) + " is for the window, not for --headless");
    if (!options.record_games) throw OptionError("--no-record-games is for the window, not for --headless");
    if (options.shot_aspect) throw OptionError("--shot-aspect is for the window, not for --headless");
    if (gif_range_given && options.gif.empty()) throw OptionError("--from, --to and --gif-scale need --gif FILE");
    if (options.gif_to >= 0 && options.gif_to <= options.gif_from) throw OptionError("--to must come after --from");
  } else if (!options.script.empty()) {
    throw OptionError("--script works only with --headless");
  } else if (!options.gif.empty() || gif_range_given) {
    throw OptionError("--gif works only with --headless; in the viewer press G");
  }
  return line;
}

std::string usage_text() {
  std::string text =
      "VARKO II, a two-dimensional aerial dogfight for one or two players.\n"
      "\n"
      "Usage:\n"
      "  varko [--fullscreen] [--scale N] [--filter F] [--no-vsync] [--grab]\n"
      "        [--record FILE] [--seed T] [--no-record-games]\n"
      "        [--shot-aspect] [--config FILE] [--no-rumble]\n"
      "  varko --replay FILE|last [--fullscreen] [--scale N] [--record FILE]\n"
      "  varko --keys | --keytest [--config FILE]\n"
      "  varko --headless --script FILE [--seed T]\n"
      "        [--gif OUT.gif [--from S] [--to S] [--gif-scale N]]\n"
      "  varko --paths [--data DIR]\n"
      "\n"
      "Options:\n"
      "  --headless       run with no window and no sound, on a virtual clock\n"
      "  --script FILE    the commands of a headless run (wait, press, release,\n"
      "                   tap, shot, seed, quit; see the README)\n"
      "  --seed T         seed the game from this time of day, in seconds after\n"
      "                   midnight (0 to 86399.99), instead of the clock\n"
      "  --fullscreen     fill the screen\n"
      "  --scale N        each game pixel N screen pixels wide (1 to 16)\n"
      "  --filter F       sharp (even pixels, the default), nearest or linear\n"
      "  --no-vsync       do not wait for the display's refresh\n"
      "  --grab           take every key in a window too (always in fullscreen)\n"
      "  --record FILE    write the run's key events to FILE\n"
      "  --replay FILE    watch a recording (last: the newest kept game); Space\n"
      "                   pauses, . and , step, Left and Right seek, [ and ]\n"
      "                   set the speed, F12 takes a screenshot, G a GIF clip\n"
      "  --no-record-games  keep no replays of the games played\n"
      "  --shot-aspect    F12 also writes a 4:3 copy at the window's scale\n"
      "  --gif OUT.gif    write the headless run as a GIF clip, from second S\n"
      "                   (--from) to second S (--to), N times as large\n"
      "                   (--gif-scale, 1 to 4)\n"
      "  --config FILE    read the keys from FILE instead of varko.ini in\n"
      "                   $XDG_CONFIG_HOME/varko (or ~/.config/varko)\n"
      "  --keys           print the keys in force, in varko.ini's syntax, and quit\n"
      "  --keytest        check which keys the keyboard reports held together\n"
      "  --no-rumble      keep the gamepads still when their pilot is hit\n"
      "  --host [PORT]    host an online game (port 27740 unless given)\n"
      "  --join HOST[:PORT]   fly pilot 2 in the game hosted there\n"
      "  --watch HOST[:PORT]  watch the game hosted there\n"
      "  --data DIR       read the game's data files (RESOURCE.005, RESOURCE.006)\n"
      "                   from DIR\n"
      "  --paths          show the folders of the data and of the files the game\n"
      "                   writes, and quit\n"
      "  --help           show this and quit\n"
      "  --version        show the version and quit\n"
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
