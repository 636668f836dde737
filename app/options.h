#pragma once
// The command line of the varko program.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varko {

struct AppOptions {
  bool headless = false;
  std::string script;         // --script FILE (headless)
  std::optional<float> seed;  // --seed T: the time of day the game seeds from
  bool fullscreen = false;    // --fullscreen (window)
  int scale = 0;              // --scale N (window; 0 = fit the desktop)
  std::string record;         // --record FILE (window)
  std::string replay;         // --replay FILE (window)
};

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion };
  Action action = Action::kRun;
  AppOptions options;
};

// A command line that makes no sense; the message says what is wrong.
class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program name. --help and --version win over what
// follows them.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// What --help prints.
std::string usage_text();

constexpr int kMaxScale = 16;

}  // namespace varko
