#include "app/options.h"

#include <algorithm>
#include <utility>

#include "backends/headless/script.h"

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

  // A flag given a value ("--headless=yes").
  void no_value(const std::string& option) const {
    if (inline_value_) throw OptionError(option + " takes no value");
  }

 private:
  const std::vector<std::string>& list_;
  std::size_t at_ = 0;
  std::optional<std::string> inline_value_;
};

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
    } else if (option == "--seed") {
      const std::string text = list.value(option, "a time of day in seconds");
      options.seed = parse_time_of_day(text);
      if (!options.seed) {
        std::string message = option + " takes seconds after midnight, 0 to 86399.99, not '";
        message += text;
        message += '\'';
        throw OptionError(message);
      }
    } else if (option == "--scale") {
      options.scale = parse_scale(option, list.value(option, "a number"));
      scale_given = true;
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
                              : options.key_test        ? "--keytest"
                                                        : nullptr;
    if (window_only) throw OptionError(std::string(window_only) + " is for the window, not for --headless");
  } else if (!options.script.empty()) {
    throw OptionError("--script works only with --headless");
  }
  return line;
}

std::string usage_text() {
  std::string text =
      "VARKO II, a two-dimensional aerial dogfight for one or two players.\n"
      "\n"
      "Usage:\n"
      "  varko [--fullscreen] [--scale N] [--record FILE | --replay FILE] [--seed T]\n"
      "        [--config FILE] [--no-rumble]\n"
      "  varko --keys | --keytest [--config FILE]\n"
      "  varko --headless --script FILE [--seed T]\n"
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
      "  --record FILE    write the run's key events to FILE\n"
      "  --replay FILE    play a recording back\n"
      "  --data DIR       read the game's data files (RESOURCE.005, RESOURCE.006)\n"
      "                   from DIR\n"
      "  --paths          show the folders of the data and of the files the game\n"
      "                   writes, and quit\n"
      "  --config FILE    read the keys from FILE instead of varko.ini in\n"
      "                   $XDG_CONFIG_HOME/varko (or ~/.config/varko)\n"
      "  --keys           print the keys in force, in varko.ini's syntax, and quit\n"
      "  --keytest        check which keys the keyboard reports held together\n"
      "  --no-rumble      keep the gamepads still when their pilot is hit\n"
      "  --help           show this and quit\n"
      "  --version        show the version and quit\n"
      "\n"
      "Exit status: 0 after a normal end, 1 when the run failed, 2 for a bad\n"
      "command line or script.\n";
#ifndef VARKO_HAVE_WINDOW
  text += "\nThis build has no window: only --headless runs.\n";
#endif
  return text;
}

}  // namespace varko
